/*
 * Compiles the members of the hash map of script values here.
 */
#include <script/valuemap.h>

template class base::HashMap<script::Value>;
