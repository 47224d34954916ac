#pragma once

// The hash map of script values: names to values, each made by the value's default
// constructor and destroyed with the entry.

#include <base/hashmap.h>
#include <script/value.h>

extern template class base::HashMap<script::Value>;

namespace script {
using ValueMap = base::HashMap<Value>;
} // namespace script
