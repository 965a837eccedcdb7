// secret_wipe.h - clearing copies of secrets (pre-shared key, WEP keys) where
// they die: records, rendered snapshots, JSON trees, frame buffers. A crash
// (the daemons are not dumpable, but memory can be read in other ways) then
// finds the secrets only where they are still needed.
#pragma once

#include <cjson/cJSON.h>
#include <string.h>

// Clears n bytes; never optimised away.
inline void wipeSecret(void *p, size_t n) {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

// Clears every string value of a JSON item and of the items below it (not
// of its siblings), before it is released. A reference is left alone: its
// value belongs to someone else (the tree neither wipes nor frees it).
inline void wipeJsonItem(cJSON *item) {
  if (item == nullptr || (item->type & cJSON_IsReference) != 0) return;
  if (item->valuestring != nullptr) wipeSecret(item->valuestring, strlen(item->valuestring));
  for (cJSON *c = item->child; c != nullptr; c = c->next) wipeJsonItem(c);
}

// Clears and releases a JSON tree.
inline void deleteJsonWiped(cJSON *root) {
  wipeJsonItem(root);
  cJSON_Delete(root);
}
