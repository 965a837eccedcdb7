#!/usr/bin/env python3
"""Writes the benchmark scenarios of the driver simulator: a local adapter and
N active stations of 1155 tones each (N = 8 and 64), two end stations each.

    python3 bench/bench_plcsim_scenarios.py [OUT_DIR]

OUT_DIR defaults to platform/plcdrv_sim/scenarios. The files are in the tree;
run this again only to change them.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "platform", "plcdrv_sim", "scenarios")


def scenario(n):
    stations = []
    for i in range(n):
        stations.append({
            "mac": "00:b0:52:40:%02x:%02x" % (i >> 8, i & 0xFF),
            "alias": "Bench station %d" % (i + 1),
            "tx_rate": 150 + (i * 37) % 400, "rx_rate": 140 + (i * 29) % 400,
            "firmware": [2, 1, 7], "svn": 12345, "branch": 3,
            "attenuation": 15 + i % 40,
            "end_stations": ["02:00:00:40:%02x:01" % i, "02:00:00:40:%02x:02" % i],
            "tones": {"count": 1155, "high": 22 - i % 6, "low": 3 + i % 4, "ripple": 2,
                      "seed": 100 + i},
        })
    return {
        "local": {"mac": "00:b0:52:40:ff:00", "alias": "Bench local adapter",
                  "logical_network": "BenchNet"},
        "stations": stations,
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT
    for n in (8, 64):
        path = os.path.join(out, "bench_%d_stations.json" % n)
        with open(path, "w") as f:
            json.dump(scenario(n), f, indent=1)
            f.write("\n")
        print(path)


if __name__ == "__main__":
    main()
