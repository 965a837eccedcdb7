/* abi_c_side.c - the public headers compiled as C: the record layouts as a
 * C compiler sees them, and calls through the C declarations. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "plc_driver.h"
#include "plcmgr.h"

#include "abi_layout.h"

#define FACT(expr) (size_t)(expr)

const size_t plcmgr_c_layout[ABI_FACT_COUNT] = {ABI_LAYOUT_FACTS(FACT)};

/* Fills a version block through the C declaration. */
void plcmgr_c_version_info(char *out) {
  devCtrl_homeplugGetVersionInfo(out);
}

/* Reads exported data through the C declarations. */
const char *plcmgr_c_rule_name(int id) {
  return qos_rule_table[id];
}
int plcmgr_c_revision(void) {
  return local_version.revision;
}

/* The outcome query through the C declaration, with its constants. */
int plcmgr_c_last_outcome(uint32_t *not_reported) {
  int o = devCtl_homeplugGetLastOutcome(not_reported);
  return o == PLCMGR_OUTCOME_DONE || o == PLCMGR_OUTCOME_FAILED || o == PLCMGR_OUTCOME_NOT_SUPPORTED
             ? o
             : -1;
}
