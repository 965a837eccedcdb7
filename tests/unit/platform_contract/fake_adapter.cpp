// The contract on the in-memory fake (tests/fakes).
#include "contract.h"
#include "fake_platform.h"

namespace contract {

void platformStart() {
  fakecms::discard();
}

void platformLoad(const Device &d) {
  fakecms::Model m;
  m.radioSetting = d.radio;
  for (const Intf &i : d.wifi) {
    fakecms::WifiIntf w;
    w.name = i.name;
    w.ssid = i.ssid;
    w.keys1.assign(i.keys1.begin(), i.keys1.end());
    w.keys0.assign(i.keys0.begin(), i.keys0.end());
    m.wifi.push_back(w);
  }
  for (const Text &mac : d.plc) m.plc.push_back(fakecms::PlcIntf{mac});
  m.syncEnable = d.syncEnable;
  m.syncMask = d.syncMask;
  m.syncMode = d.syncMode == "strict"  ? CMS_SYNC_MODE_STRICT
               : d.syncMode == "mixed" ? CMS_SYNC_MODE_MIXED
                                       : CMS_SYNC_MODE_OFF;
  m.syncKey = d.syncKey;
  fakecms::model() = m;
}

// The cases misuse the platform on purpose (calls without the lock); what the
// fake counted of that is not a finding here.
void platformStop() {
  fakecms::discard();
}

}  // namespace contract
