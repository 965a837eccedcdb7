"""A gateway and two extenders in lanlab: the extenders take the gateway's
Wi-Fi settings, follow a change of SSID and pre-shared key, and honour their
synchronisation masks. Final state read with `dmctl export --flash`."""
import time

from test_sync_support import (EXTENDER, GATEWAY, APPLIED, SER_MAC_FILE, STATUS_RE, changed_model,
                               export, flash_stat, lab, setup_device, start_client, start_server,
                               status_line, synced_view, wait_until)

SYNC_DEADLINE = 12.0   # seconds from the clients' start


def _synced(gw, ex):
    want = synced_view(export(gw))
    return synced_view(export(ex)) == want and synced_view(export(ex, flash=True)) == want


def test_extenders_take_the_gateway_settings_then_follow_a_change():
    with lab(extenders=2) as lb:
        gw, exs = lb.gateway, lb.extenders
        setup_device(gw, GATEWAY)
        for ex, model in zip(exs, EXTENDER):
            setup_device(ex, model)
        start_server(gw)

        t0 = time.monotonic()
        for ex in exs:
            start_client(ex)
        for ex in exs:
            wait_until(lambda: _synced(gw, ex), SYNC_DEADLINE - (time.monotonic() - t0),
                       what="%s in step with the gateway" % ex.name)
            print("%s: gateway settings in the data model and in flash %.1f s after the "
                  "clients' start" % (ex.name, time.monotonic() - t0))

        # Radio, wl0 and the WEP key set, in the working copy and in flash.
        gw_view = synced_view(export(gw))
        assert gw_view["keySet"] == 1 and gw_view["keyIndex"] == 2
        for ex in exs:
            for flash in (False, True):
                assert synced_view(export(ex, flash=flash)) == gw_view

        # Right after an answer the status file shows the gateway and a full lease.
        for ex in exs:
            wait_until(lambda: ex.read(SER_MAC_FILE) == status_line(gw.mac), 12,
                       what="%s's status file right after an answer" % ex.name)
            assert STATUS_RE.match(ex.read(SER_MAC_FILE))

        # New SSID and pre-shared key on the gateway, through standard input
        # so that the key is on no command line.
        new = changed_model(export(gw), ssid="GatewayNet-2", wpaPsk="gw-Psk-NEW-44c2b0")
        gw.dmctl("import", "-", input=new)
        gw.dmctl("save")
        t_change = time.monotonic()
        pending = set(range(len(exs)))
        while pending:
            for i in sorted(pending):
                w = export(exs[i], flash=True)["wifi"][0]
                if w["ssid"] == "GatewayNet-2" and w["wpaPsk"] == "gw-Psk-NEW-44c2b0":
                    print("%s: change saved %.2f s after it was made on the gateway"
                          % (exs[i].name, time.monotonic() - t_change))
                    pending.discard(i)
            assert time.monotonic() - t_change < 30, "change not followed by %s" % pending
            time.sleep(0.05)
        gw_view = synced_view(export(gw))
        for ex in exs:
            assert synced_view(export(ex)) == gw_view
            assert synced_view(export(ex, flash=True)) == gw_view


def test_masks_ssid_only_and_nothing_at_all():
    with lab(extenders=2) as lb:
        gw, (ex_ssid, ex_none) = lb.gateway, lb.extenders
        setup_device(gw, GATEWAY)
        m_ssid = dict(EXTENDER[0], sync={"enable": 1, "mask": 0x4})
        m_none = dict(EXTENDER[1], sync={"enable": 1, "mask": -1})
        setup_device(ex_ssid, m_ssid)
        setup_device(ex_none, m_none)
        before_ssid = export(ex_ssid, flash=True)
        before_none = export(ex_none, flash=True)
        none_flash = flash_stat(ex_none)
        start_server(gw)
        clients = [start_client(ex_ssid), start_client(ex_none)]
        for c in clients:
            c.wait_log(APPLIED, timeout=20)   # each has taken a CONFIG_ACK

        # Mask 0x4: the SSID and nothing else, saved.
        want = before_ssid
        want["wifi"][0]["ssid"] = GATEWAY["wifi"][0]["ssid"]
        wait_until(lambda: export(ex_ssid, flash=True) == want, 5, what="SSID saved")
        assert export(ex_ssid) == want

        # Negative mask: nothing taken, flash never written.
        assert export(ex_none, flash=True) == before_none
        assert export(ex_none) == before_none
        assert flash_stat(ex_none) == none_flash
