// json_item.h - the type tests of a parsed JSON item, read from the item's
// public type field as cJSON's own cJSON_IsObject and cJSON_IsString do, without
// a call into the library for each.
#pragma once

#include <cjson/cJSON.h>

inline bool jsonIsObject(const cJSON *item) {
  return item != nullptr && (item->type & 0xFF) == cJSON_Object;
}

inline bool jsonIsString(const cJSON *item) {
  return item != nullptr && (item->type & 0xFF) == cJSON_String;
}
