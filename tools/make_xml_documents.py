#!/usr/bin/env python3
"""Writes the XML benchmark's documents shaped like real files, each a few MB and the same
on every run:
  text.xml       a book: paragraphs of running text with inline markup, so that text also
                 follows child elements
  attributes.xml a mesh and material dump: elements with 8 to 24 attributes each
  deep.xml       a scene graph of groups nested up to 60 levels
  comments.xml   a commented settings file whose texts and values are full of entities
  sbom.xml       a software bill of materials: per package a dozen small elements, a few
                 attributes each and short texts (names, versions, hashes, licences, links)

Usage: tools/make_xml_documents.py [output dir, default .]
"""
import os
import random
import sys

WORDS = ("the river stone light bank north old gate tower keeper road forest night moon "
         "silver lantern bridge mill wind shadow path over under across sword shield").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


def text_document(rng):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<book title="Tales of the river">\n']
    for c in range(120):
        out.append(f'\t<chapter number="{c + 1}" title="{sentence(rng, 3)[:-1]}">\n')
        for _ in range(60):
            parts = []
            for _ in range(rng.randint(2, 5)):
                parts.append(sentence(rng, rng.randint(6, 18)))
                tag = rng.choice(("em", "b", "name", "place"))
                parts.append(f"<{tag}>{rng.choice(WORDS)}</{tag}>")
            parts.append(sentence(rng, rng.randint(4, 10)))
            out.append("\t\t<p>" + " ".join(parts) + "</p>\n")
        out.append("\t</chapter>\n")
    out.append("</book>\n")
    return "".join(out)


def attribute_document(rng):
    out = ['<?xml version="1.0"?>\n<meshes version="3">\n']
    for m in range(2000):
        out.append(f'\t<mesh name="mesh{m}" file="models/m{m}.mesh" vertices="{rng.randint(8, 9000)}">\n')
        out.append(
            f'\t\t<material name="mat{m}" shader="{rng.choice(("lit", "unlit", "water", "foliage"))}" '
            f'diffuse="#ff{rng.randrange(1 << 24):06x}" specular="#ff{rng.randrange(1 << 24):06x}" '
            f'shininess="{rng.uniform(1, 128):.2f}" opacity="{rng.random():.3f}" cull="back" '
            f'depthTest="1" depthWrite="1" blend="none" texture0="textures/t{m % 50}.dds" '
            f'texture1="textures/n{m % 50}.dds" scaleU="1" scaleV="1" offsetU="0" offsetV="0"/>\n')
        for v in range(rng.randint(6, 12)):
            attrs = [f'i="{v}"'] + [
                f'{k}="{rng.uniform(-100, 100):.4f}"'
                for k in ("x", "y", "z", "nx", "ny", "nz", "u", "v")[:rng.randint(5, 8)]]
            if rng.random() < 0.5:
                attrs += [f'{k}="{rng.random():.3f}"' for k in ("r", "g", "b", "a")]
            out.append("\t\t<vertex " + " ".join(attrs) + "/>\n")
        out.append("\t</mesh>\n")
    out.append("</meshes>\n")
    return "".join(out)


def deep_document(rng):
    out = ['<?xml version="1.0"?>\n<scene name="deep">\n']
    count = [0]

    def group(depth, indent):
        count[0] += 1
        out.append(f'{indent}<group name="g{count[0]}" position="{rng.randint(-50, 50)} 0 {rng.randint(-50, 50)}">\n')
        if depth < 60 and rng.random() < 0.97:
            for _ in range(1 if rng.random() < 0.9 else 2):
                group(depth + 1, indent + "\t")
        else:
            out.append(f'{indent}\t<entity type="prop" mesh="models/p{count[0] % 40}.mesh"/>\n')
        out.append(f"{indent}</group>\n")

    while count[0] < 30000:
        group(1, "\t")
    out.append("</scene>\n")
    return "".join(out)


def comment_document(rng):
    out = ['<?xml version="1.0"?>\n<settings>\n\t<!-- Settings written by the editor; edit with care. -->\n']
    for s in range(3000):
        out.append(f"\t<!-- Section {s}: {sentence(rng, rng.randint(4, 12))} -->\n")
        out.append(f'\t<section name="s{s}" title="Tom &amp; Jerry &lt;{s}&gt;">\n')
        for k in range(rng.randint(4, 9)):
            if rng.random() < 0.4:
                out.append(f"\t\t<!-- {sentence(rng, rng.randint(3, 9))} -->\n")
            value = rng.choice(("&quot;quoted&quot;", "a &amp; b", "&#169; 2026", "x &lt; y &amp;&amp; y &gt; z",
                                "caf&#xe9;", "&apos;single&apos;"))
            out.append(f'\t\t<key name="k{k}" value="{value}">{sentence(rng, 3)[:-1]} &amp; '
                       f"{rng.choice(WORDS)} &#8211; {rng.randint(0, 999)} &lt;ok&gt;</key>\n")
        out.append("\t</section>\n")
    out.append("</settings>\n")
    return "".join(out)


def sbom_document(rng):
    def word():
        return rng.choice(WORDS)

    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<bom serialNumber="urn:uuid:3e671687-395b-41f5-a30f-a58921a69b79" '
           'version="1">\n\t<metadata>\n\t\t<timestamp>2026-01-01T00:00:00Z</timestamp>\n'
           '\t\t<tools>\n\t\t\t<tool><vendor>emberwild</vendor><name>make_xml_documents</name></tool>\n'
           '\t\t</tools>\n\t</metadata>\n\t<components>\n']
    refs = []
    for c in range(2500):
        name = f"lib{word()}{word()}{c}"
        version = f"{rng.randint(0, 9)}.{rng.randint(0, 40)}.{rng.randint(0, 9)}-{rng.randint(1, 5)}"
        ref = f"pkg:deb/debian/{name}@{version}?arch=amd64"
        refs.append(ref)
        out.append(f'\t\t<component type="library" bom-ref="{ref}">\n'
                   f"\t\t\t<publisher>{word().capitalize()} {word()} team</publisher>\n"
                   f"\t\t\t<name>{name}</name>\n\t\t\t<version>{version}</version>\n"
                   f"\t\t\t<description>{sentence(rng, rng.randint(3, 8))}</description>\n"
                   f"\t\t\t<hashes>\n")
        for alg, digits in (("MD5", 32), ("SHA-1", 40), ("SHA-256", 64)):
            out.append(f'\t\t\t\t<hash alg="{alg}">{rng.getrandbits(4 * digits):0{digits}x}</hash>\n')
        out.append(f"\t\t\t</hashes>\n\t\t\t<licenses>\n\t\t\t\t<license><id>"
                   f'{rng.choice(("MIT", "BSD-3-Clause", "GPL-2.0-or-later", "LGPL-2.1", "Apache-2.0"))}</id>'
                   f"</license>\n\t\t\t</licenses>\n\t\t\t<purl>{ref}</purl>\n"
                   f"\t\t\t<externalReferences>\n")
        for kind in ("website", "vcs")[:rng.randint(1, 2)]:
            out.append(f'\t\t\t\t<reference type="{kind}"><url>https://{word()}.example.org/{name}</url></reference>\n')
        out.append("\t\t\t</externalReferences>\n\t\t</component>\n")
    out.append("\t</components>\n\t<dependencies>\n")
    for i, ref in enumerate(refs):
        deps = rng.sample(refs[:i], min(i, rng.randint(0, 4)))
        if not deps:
            out.append(f'\t\t<dependency ref="{ref}"/>\n')
            continue
        out.append(f'\t\t<dependency ref="{ref}">\n')
        for d in deps:
            out.append(f'\t\t\t<dependency ref="{d}"/>\n')
        out.append("\t\t</dependency>\n")
    out.append("\t</dependencies>\n</bom>\n")
    return "".join(out)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    makers = {"text": text_document, "attributes": attribute_document, "deep": deep_document,
              "comments": comment_document, "sbom": sbom_document}
    for name, make in makers.items():
        text = make(random.Random(name))
        with open(os.path.join(out, name + ".xml"), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
