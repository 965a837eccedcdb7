// Bodies the driver allocates for a confirmation, and their release by the
// matching Free_..._CNF. Every live allocation is known, so a release of a
// pointer that is not ours (or was released already) is counted, not done.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "sim_world.h"

namespace plcsim {
namespace {

struct AllocTable {
  std::mutex mu;
  std::unordered_set<void *> live;
  uint64_t allocated = 0, freed = 0, bad_free = 0;
};

AllocTable &table() {
  static AllocTable *t = new AllocTable;  // outlives static destructors
  return *t;
}

}  // namespace

void *body_alloc(size_t n) {
  void *p = std::calloc(1, n ? n : 1);
  if (!p) return nullptr;
  AllocTable &t = table();
  std::lock_guard<std::mutex> g(t.mu);
  t.live.insert(p);
  ++t.allocated;
  return p;
}

bool body_free(void *p) {
  if (!p) return true;
  AllocTable &t = table();
  std::lock_guard<std::mutex> g(t.mu);
  if (t.live.erase(p) == 0) {
    ++t.bad_free;
    return false;
  }
  ++t.freed;
  std::free(p);
  return true;
}

AllocCounts alloc_counts() {
  AllocTable &t = table();
  std::lock_guard<std::mutex> g(t.mu);
  return AllocCounts{t.allocated, t.freed, static_cast<uint64_t>(t.live.size()), t.bad_free};
}

void alloc_reset() {
  AllocTable &t = table();
  std::lock_guard<std::mutex> g(t.mu);
  for (void *p : t.live) std::free(p);
  t.live.clear();
  t.allocated = t.freed = t.bad_free = 0;
}

// PLCDRV_ALLOC_REPORT=FILE: the counts as one JSON line, rewritten on every
// close and when the driver is unloaded.
void alloc_report() {
  const char *path = std::getenv("PLCDRV_ALLOC_REPORT");
  if (!path || !*path) return;
  AllocCounts c = alloc_counts();
  FILE *f = std::fopen(path, "w");
  if (!f) return;
  std::fprintf(
      f,
      "{\"allocated\": %llu, \"freed\": %llu, \"outstanding\": %llu, "
      "\"bad_free\": %llu}\n",
      static_cast<unsigned long long>(c.allocated), static_cast<unsigned long long>(c.freed),
      static_cast<unsigned long long>(c.outstanding), static_cast<unsigned long long>(c.bad_free));
  std::fclose(f);
}

namespace {
struct ReportAtUnload {
  ~ReportAtUnload() { alloc_report(); }
} report_at_unload;
}  // namespace

}  // namespace plcsim
