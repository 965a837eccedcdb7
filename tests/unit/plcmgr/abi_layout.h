/* abi_layout.h - the layout facts checked on both sides of the C ABI: the
 * same expressions evaluated by the C compiler (abi_c_side.c) and by the C++
 * compiler (abi_test.cpp). */
#ifndef ABI_LAYOUT_H
#define ABI_LAYOUT_H

/* Expands to a comma-separated list of record sizes and field offsets, each wrapped in the macro
   passed as X. The C file and the C++ test both pass a cast to size_t and fill an array from it,
   and the test compares the two arrays by index, so a fact is identified by its place in the list.
   Nothing is included here: the record types and offsetof must already be declared where the list
   is expanded. */
#define ABI_LAYOUT_FACTS(X)                                                                        \
  X(sizeof(HomeplugInterfaceStatusData)), X(offsetof(HomeplugInterfaceStatusData, station_word)),  \
      X(offsetof(HomeplugInterfaceStatusData, num_assoc_stations)),                                \
      X(sizeof(HomeplugInterfaceStatsData)), X(offsetof(HomeplugInterfaceStatsData, reserved)),    \
      X(offsetof(HomeplugInterfaceStatsData, mpdu_rx_failed)), X(sizeof(HomeplugAssocDevice)),     \
      X(offsetof(HomeplugAssocDevice, snr_per_tone)),                                              \
      X(offsetof(HomeplugAssocDevice, avg_attenuation)),                                           \
      X(offsetof(HomeplugAssocDevice, end_stations)), X(offsetof(HomeplugAssocDevice, active)),    \
      X(offsetof(HomeplugAssocDevice, firmware_version)),                                          \
      X(offsetof(HomeplugAssocDevice, station_word)), X(sizeof(HomeplugAssocDeviceData)),          \
      X(offsetof(HomeplugAssocDeviceData, devices)), X(sizeof(HomeplugPlcDevice)),                 \
      X(sizeof(HomeplugDiscoveredDevices)), X(sizeof(PlcLocalVersion)), X(sizeof(qos_rule_table)), \
      X(sizeof(ApfwSetParamReq)), X(offsetof(ApfwSetParamReq, data)),                              \
      X(offsetof(ApfwGetParamCnf, body.items)), X(offsetof(ApstaInfoCnf, body.rate_code)),         \
      X(offsetof(ApcmNwStatsCnf, body.stations)), X(sizeof(ApcmStationEntry)),                     \
      X(offsetof(ApcmStationEntry, rx_rate)), X(offsetof(ApcmBrgInfoCnf, body.bridged)),           \
      X(sizeof(ApfwToneInfoCnf)), X(sizeof(QosRule)), X(offsetof(ApfwDebugCnf, body.data))

/* Must equal the number of X entries above. The C array would accept a shorter list and end in
   zeros; the static_assert in the C++ test catches the difference. */
#define ABI_FACT_COUNT 30

#endif
