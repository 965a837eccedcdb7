/* abi_c_side.c - the public headers compiled as C: the record layouts as a
 * C compiler sees them, and calls through the C declarations. */
#include <stddef.h>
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
