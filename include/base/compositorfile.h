#pragma once

// The compositor file's elements: "compositor" and "graph" read into the engine's objects,
// and a graph written back as the "graph" element its reader takes. Main thread only.

#include <base/delegate.h>

namespace base {

class XMLElement;
class Compositor;
class CompositorGraph;

// A new compositor from a "compositor" element (null: an empty one without a name).
Compositor* readCompositor(const XMLElement* element);
// A new graph from a "graph" element, its compositors found by name in the reader's
// resources; the output compositor is named by the element's "output" ("out" by default).
CompositorGraph* readGraph(const XMLElement* element);

// The name a written graph gives a compositor.
using CompositorNames = Delegate<const char*(const Compositor*)>;

// The graph as a "graph" element of that name with the output named "out": a compositor met
// again is written under an "alias" named "name~index", then one "link" per link, with "key"
// where both ends name one connector and else "sa" and "sb". names names every compositor
// but the output (null reads as "").
XMLElement writeGraph(const CompositorGraph& graph, const char* name, const CompositorNames& names);

} // namespace base
