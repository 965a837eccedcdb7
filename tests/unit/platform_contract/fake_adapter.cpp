// The contract on the in-memory fake (tests/fakes).
#include "contract.h"
#include "fake_platform.h"

namespace contract {

void platformStart() {
  fakecms::discard();
}

void platformLoad(const cmslocal::Model &m) {
  fakecms::model() = m;
}

// The cases misuse the platform on purpose (calls without the lock); what the
// fake counted of that is not a finding here.
void platformStop() {
  fakecms::discard();
}

}  // namespace contract
