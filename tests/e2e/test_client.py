"""wlsyn_client against the real server and a raw peer in lanlab: a silent
server, a second server, answers from other MACs and a forged answer."""
import json
import os
import re
import subprocess
import time

import syncwire
from test_sync_support import (APPLIED, EXTENDER, GATEWAY, SER_MAC_FILE, STATUS_RE, changed_model,
                               export, flash_stat, lab, next_frame, setup_device, snapshot_text,
                               start_client, start_server, status_line, synced_view, wait_until)

SPEED = 20   # faketime factor of the client in the offline test: 300 s in 15 s


def _follow(lb, faketime_speed=None):
    gw, ex = lb.gateway, lb.extenders[0]
    setup_device(gw, GATEWAY)
    setup_device(ex, EXTENDER[0])
    server = start_server(gw)
    client = start_client(ex, faketime_speed=faketime_speed)
    client.wait_log(APPLIED, timeout=20)
    wait_until(lambda: ex.read(SER_MAC_FILE) == status_line(gw.mac), 10, what="status file")
    return gw, ex, server, client


def test_silent_server_is_dropped_and_a_restarted_one_followed():
    with lab(extenders=1) as lb:
        gw, ex, server, client = _follow(lb, faketime_speed=SPEED)
        peer = lb.peer()
        server.stop()

        client.wait_log(r"Configuration server is offline\.", timeout=300 / SPEED + 30)
        # The status line just before the offline message: the lease overrun,
        # i.e. more than 300 s (client time) after the last answer; none before.
        log = client.log_text()
        cut = log.index("Configuration server is offline.")
        overs = [int(x) for x in re.findall(r"leaseTime = 300, overTime = (-?\d+)", log[:cut])]
        assert overs and overs[-1] < 0 and all(o >= 0 for o in overs[:-1])

        wait_until(lambda: ex.read(SER_MAC_FILE) is None, 10, what="status file removed")
        p = next_frame(peer, 10, src=ex.mac.upper(), type=syncwire.CONFIG_DISCOVER)
        assert p is not None and p["dst"] == "FF:FF:FF:FF:FF:FF"

        # A server back with other settings is found and followed.
        newer = changed_model(GATEWAY, ssid="AfterRestart", wpaPsk="gw-Psk-after-restart-9")
        setup_device(gw, newer)
        start_server(gw)
        wait_until(lambda: synced_view(export(ex, flash=True)) == synced_view(export(gw)), 30,
                   what="restarted server's settings saved")


def test_status_file_is_left_alone_while_its_line_stays_the_same():
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        path = ex.path(SER_MAC_FILE)
        first = os.stat(path).st_ino   # every replacement is a new file
        oks = client.log_text().count("Receive CONFIG_OK.")
        # Three checks answered: the line read 300 after each, and between
        # them (no 295 at the end of the 5 s), so the file was never replaced.
        client.wait_log(r"Receive CONFIG_OK\.", count=oks + 3, timeout=25)
        assert ex.read(SER_MAC_FILE) == status_line(gw.mac)
        assert os.stat(path).st_ino == first


def test_offer_from_a_second_server_moves_the_client():
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        peer = lb.peer()
        peer.send_sync(ex.mac, syncwire.CONFIG_OFFER)
        req = next_frame(peer, 10, src=ex.mac.upper(), type=syncwire.CONFIG_REQ)
        assert req is not None and req["dst"] == peer.mac.upper()

        text = snapshot_text("SecondServerNet", psk="second-server-psk-5")
        crc = syncwire.snapshot_crc(text)
        peer.send_sync(ex.mac, syncwire.CONFIG_ACK, text, crc=crc)
        wait_until(lambda: export(ex, flash=True)["wifi"][0]["ssid"] == "SecondServerNet", 10,
                   what="second server's SSID saved")
        # From now on the client checks in with the second server, with its CRC.
        chk = next_frame(peer, 15, src=ex.mac.upper(), type=syncwire.CONFIG_CHECK)
        assert chk is not None and chk["dst"] == peer.mac.upper() and chk["data_crc"] == crc
        peer.send_sync(ex.mac, syncwire.CONFIG_OK, crc=crc)
        wait_until(lambda: ex.read(SER_MAC_FILE) == status_line(peer.mac), 10,
                   what="status file names the second server")


def test_answers_from_another_mac_change_nothing():
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        peer = lb.peer()
        model, flash, fstat = export(ex), export(ex, flash=True), flash_stat(ex)
        requests = client.log_text().count("for config data.")

        peer.send_sync(ex.mac, syncwire.CONFIG_ACK, snapshot_text("IntruderNet"), crc=0x1234)
        peer.send_sync(ex.mac, syncwire.CONFIG_OK, crc=0xDEADBEEF)
        client.wait_log(r"recvData->type = 4", count=2, timeout=15)   # both taken in
        client.wait_log(r"recvData->type = 6", count=1, timeout=15)
        time.sleep(1)

        assert export(ex) == model
        assert export(ex, flash=True) == flash
        assert flash_stat(ex) == fstat
        log = client.log_text()
        assert "Configuration of the server configuration has changed." not in log
        assert log.count("for config data.") == requests
        assert STATUS_RE.match(ex.read(SER_MAC_FILE)).group(1).decode() == gw.mac.upper()


def test_forged_non_json_ack_changes_nothing():
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        peer = lb.peer()
        model, flash, fstat = export(ex), export(ex, flash=True), flash_stat(ex)

        # From the gateway's MAC, with no request of the client outstanding:
        # not taken at all.
        forged = syncwire.build(ex.mac, gw.mac, syncwire.CONFIG_ACK,
                                b"wlSsid=Forged;wlWpaPsk=forged-psk", crc=0x77777777)
        peer.send(forged)
        client.wait_log(r"Ignore CONFIG_ACK: no request outstanding\.", timeout=15)
        # Let the LAN bridge learn the gateway's port again: a broadcast
        # reaches it, its unicast answer passes the bridge.
        peer.send_sync(syncwire.BROADCAST, syncwire.CONFIG_DISCOVER)
        assert next_frame(peer, 5, src=gw.mac.upper(), type=syncwire.CONFIG_OFFER) is not None

        # From a server the client follows, in answer to its request: taken,
        # and nothing applied.
        peer.send_sync(ex.mac, syncwire.CONFIG_OFFER)
        req = next_frame(peer, 10, src=ex.mac.upper(), type=syncwire.CONFIG_REQ)
        assert req is not None
        peer.send_sync(ex.mac, syncwire.CONFIG_ACK, b"wlSsid=Forged;wlWpaPsk=forged-psk",
                       crc=0x77777777)
        client.wait_log(r"not a JSON object", timeout=15)

        assert export(ex) == model
        assert export(ex, flash=True) == flash
        assert flash_stat(ex) == fstat


def test_each_check_carries_br0s_address_as_it_is_now():
    """The identity of a check follows br0's address: changed, removed and
    given back, each between two checks, each in the next check sent."""
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        sniff = lb.sniffer(ex)
        first = next_frame(sniff, 10, src=ex.mac.upper(), type=syncwire.CONFIG_CHECK)
        assert first is not None
        assert json.loads(first["payload"])["plcIp"] == ex.ip

        def ip(*args):
            subprocess.run(["ip", "-n", ex.ns, "addr"] + list(args), check=True,
                           capture_output=True)

        steps = [("changed", lambda: (ip("add", "198.51.100.7/24", "dev", "br0"),
                                      ip("del", ex.ip + "/24", "dev", "br0")), "198.51.100.7"),
                 ("removed", lambda: ip("flush", "dev", "br0"), "0.0.0.0"),
                 ("given back", lambda: ip("add", ex.ip + "/24", "dev", "br0"), ex.ip)]
        for what, change, want in steps:
            # Between two checks: just after one, so none is on its way.
            assert next_frame(sniff, 10, src=ex.mac.upper(), type=syncwire.CONFIG_CHECK)
            change()
            p = next_frame(sniff, 10, src=ex.mac.upper(), type=syncwire.CONFIG_CHECK)
            assert p is not None, what
            assert json.loads(p["payload"])["plcIp"] == want, (what, p["payload"])
        assert client.alive()
