// qos_internal.h - the QoS rule printout, shared by the exported QoS
// operations and the unit tests. Not exported from libplcmgr.so.
#pragma once

// Prints the rules the local adapter holds ("Num of QoS rules: n" and, per
// rule, its number, CAP and classifier name). Returns the driver's nonzero
// result, or 0 when the rules could not be read (nothing printed then).
int devCtl_homeplugDumpQoSRules();
