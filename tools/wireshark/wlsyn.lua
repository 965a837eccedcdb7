-- wlsyn.lua: Wireshark dissector for the Wi-Fi settings sync protocol
-- (raw Ethernet, EtherType 0x2246) spoken by wlsyn_server and wlsyn_client.
--
-- Load by hand:  tshark -X lua_script:tools/wireshark/wlsyn.lua -r capture.pcap
-- or copy this file to ~/.local/lib/wireshark/plugins/ (`cmake --install`
-- puts it into Wireshark's global Lua plugin folder).
--
-- A sync frame is a 28-byte big-endian header and a payload:
--
--   offset  size  field
--        0     6  dstMac
--        6     6  srcMac
--       12     2  ethType      0x2246
--       14     2  type         message type, below
--       16     4  lease_time   1800
--       20     4  length       bytes sent, header included
--       24     4  data_crc     CRC-32 of the server's 1500-byte snapshot buffer
--       28     .  msgbuf       plain types: text and its NUL
--
-- Plain types 1..6 (CONFIG_DISCOVER .. CONFIG_OK) carry NUL-ended text:
-- CONFIG_ACK the gateway's settings as a JSON object, CONFIG_CHECK the
-- extender's identity {"plcIp": ..., "plcMac": ...}; the others nothing.
-- The data CRC of a CONFIG_ACK is checked against its payload: CRC-32
-- (IEEE 802.3, as zlib) over the text, its NUL and zeros up to 1500 bytes.
--
-- Secured types 17..23 (SEC_DISCOVER .. SEC_NOTIFY) share the header; their
-- payload is version u8 (1), a 24-byte nonce and the ciphertext (plaintext
-- and a 16-byte XChaCha20-Poly1305 tag), no NUL; length = 28 + payload
-- bytes, data_crc = 0. They are shown sealed: sizes only, no decryption.
-- The plaintext of each (fields in this order; challenges 16 bytes, CRC 4):
-- DISCOVER, OFFER, REQ a challenge; ACK challenge, CRC, snapshot; CHECK
-- challenge, the server challenge of the last OK, identity; OK challenge,
-- CRC, a fresh server challenge for the next CHECK; NOTIFY a CRC.
--
-- Pairing types 32..35 (PAIR_HELLO .. PAIR_KEY) share the header, then a
-- version u8 (1) and a body of fixed size: HELLO a 32-byte commitment,
-- OFFER the commitment and the gateway's 32-byte public key, REVEAL the
-- extender's public key, KEY a 24-byte nonce and the sealed mode and sync
-- key (33 bytes and a 16-byte tag); length 61, 93, 61, 102. The commitment
-- and public keys are shown; the sealed part is not decrypted.
--
-- Frames padded to the 60-byte Ethernet minimum are normal: bytes after
-- `length` that are zero and end at or before byte 60 are padding.
--
-- A record that the capture's snap length cut short of its frame gets the
-- expert info wlsyn.cut; the fields it holds are shown and nothing is read
-- or judged past its last byte.
--
-- The pre-shared key and WEP keys of a CONFIG_ACK are shown masked unless the
-- preference "Show Wi-Fi keys" (wlsyn.show_secrets) is set; the packet bytes
-- themselves are the capture's.

local bit = bit32 or bit   -- Lua 5.2 (Wireshark 4.0) has bit32; later ones "bit"

local ETH_HDR = 14         -- dstMac, srcMac, ethType: before our tvb
local SYNC_HDR = 28
local SNAPSHOT_BUF = 1500
local MIN_FRAME = 60       -- Ethernet minimum without FCS
local LEASE_TIME = 1800
local SEC_VERSION = 1
local SEC_NONCE = 24
local SEC_TAG = 16
local JSON_MAX_DEPTH = 32

local plain_types = {
    [1] = "CONFIG_DISCOVER", [2] = "CONFIG_OFFER", [3] = "CONFIG_REQ",
    [4] = "CONFIG_ACK", [5] = "CONFIG_CHECK", [6] = "CONFIG_OK",
}
local secured_types = {
    [17] = "SEC_DISCOVER", [18] = "SEC_OFFER", [19] = "SEC_REQ", [20] = "SEC_ACK",
    [21] = "SEC_CHECK", [22] = "SEC_OK", [23] = "SEC_NOTIFY",
}
-- What each secured type's plaintext holds, for the plaintext length.
local secured_layouts = {
    [17] = "challenge", [18] = "challenge", [19] = "challenge",
    [20] = "challenge, CRC, snapshot", [21] = "challenge, server challenge, identity",
    [22] = "challenge, CRC, server challenge", [23] = "CRC",
}
local pairing_types = {
    [32] = "PAIR_HELLO", [33] = "PAIR_OFFER", [34] = "PAIR_REVEAL", [35] = "PAIR_KEY",
}
local pairing_lengths = { [32] = 61, [33] = 93, [34] = 61, [35] = 102 }
local type_names = {}
for k, v in pairs(plain_types) do type_names[k] = v end
for k, v in pairs(secured_types) do type_names[k] = v end
for k, v in pairs(pairing_types) do type_names[k] = v end

local directions = {
    [1] = "client to broadcast", [2] = "server to client", [3] = "client to server",
    [4] = "server to client", [5] = "client to server", [6] = "server to client",
    [17] = "client to broadcast", [18] = "server to client", [19] = "client to server",
    [20] = "server to client", [21] = "client to server", [22] = "server to client",
    [23] = "server to client",
    [32] = "extender to broadcast", [33] = "gateway to broadcast",
    [34] = "extender to gateway", [35] = "gateway to extender",
}

-- Snapshot members that hold secrets.
local secret_keys = { wlWpaPsk = true, wlKey1 = true, wlKey2 = true, wlKey3 = true,
                      wlKey4 = true }

local wlsyn = Proto("wlsyn", "Wi-Fi Settings Sync")

local crc_status = { [0] = "Bad", [1] = "Good", [2] = "Unverified" }

local F = {
    dst = ProtoField.ether("wlsyn.dst", "Destination"),
    src = ProtoField.ether("wlsyn.src", "Source"),
    ethtype = ProtoField.uint16("wlsyn.ethtype", "EtherType", base.HEX),
    type = ProtoField.uint16("wlsyn.type", "Type", base.DEC, type_names),
    lease = ProtoField.uint32("wlsyn.lease_time", "Lease time", base.DEC),
    length = ProtoField.uint32("wlsyn.length", "Length", base.DEC),
    crc = ProtoField.uint32("wlsyn.data_crc", "Data CRC", base.HEX),
    crc_computed = ProtoField.uint32("wlsyn.data_crc.computed", "Snapshot CRC", base.HEX),
    crc_status = ProtoField.uint8("wlsyn.data_crc.status", "Data CRC status", base.DEC,
                                  crc_status),
    crc_frame = ProtoField.framenum("wlsyn.data_crc.ack_frame", "Snapshot sent in frame"),
    payload = ProtoField.string("wlsyn.payload", "Payload"),
    payload_len = ProtoField.uint32("wlsyn.payload.len", "Payload text length", base.DEC),
    data = ProtoField.bytes("wlsyn.data", "Data"),
    padding = ProtoField.bytes("wlsyn.padding", "Padding"),
    json = ProtoField.none("wlsyn.json", "JSON"),
    json_key = ProtoField.string("wlsyn.json.key", "Member"),
    json_value = ProtoField.string("wlsyn.json.value", "Value"),
    ident_ip = ProtoField.ipv4("wlsyn.identity.ip", "Extender IP"),
    ident_mac = ProtoField.ether("wlsyn.identity.mac", "Extender PLC MAC"),
    sec = ProtoField.bytes("wlsyn.sec", "Sealed payload"),
    sec_version = ProtoField.uint8("wlsyn.sec.version", "Version", base.DEC),
    sec_nonce = ProtoField.bytes("wlsyn.sec.nonce", "Nonce"),
    sec_ct = ProtoField.bytes("wlsyn.sec.ciphertext", "Ciphertext"),
    sec_ct_len = ProtoField.uint32("wlsyn.sec.ciphertext_len", "Ciphertext length", base.DEC),
    sec_pt_len = ProtoField.uint32("wlsyn.sec.plaintext_len", "Plaintext length", base.DEC),
    sec_tag = ProtoField.bytes("wlsyn.sec.tag", "Tag"),
    pair = ProtoField.bytes("wlsyn.pair", "Pairing body"),
    pair_version = ProtoField.uint8("wlsyn.pair.version", "Version", base.DEC),
    pair_commit = ProtoField.bytes("wlsyn.pair.commitment", "Commitment"),
    pair_pk = ProtoField.bytes("wlsyn.pair.public_key", "Public key"),
    pair_nonce = ProtoField.bytes("wlsyn.pair.nonce", "Nonce"),
    pair_sealed = ProtoField.bytes("wlsyn.pair.sealed", "Sealed mode and key"),
    pair_tag = ProtoField.bytes("wlsyn.pair.tag", "Tag"),
}
wlsyn.fields = F

local E = {
    runt = ProtoExpert.new("wlsyn.runt", "Frame shorter than the 28-byte header",
                           expert.group.MALFORMED, expert.severity.ERROR),
    length = ProtoExpert.new("wlsyn.length.mismatch",
                             "Length field disagrees with the bytes received",
                             expert.group.MALFORMED, expert.severity.WARN),
    no_nul = ProtoExpert.new("wlsyn.payload.no_nul", "Payload without its NUL",
                             expert.group.MALFORMED, expert.severity.WARN),
    bad_crc = ProtoExpert.new("wlsyn.data_crc.bad", "Data CRC does not match the snapshot",
                              expert.group.CHECKSUM, expert.severity.WARN),
    unknown_type = ProtoExpert.new("wlsyn.type.unknown", "Unknown message type",
                                   expert.group.UNDECODED, expert.severity.WARN),
    bad_json = ProtoExpert.new("wlsyn.json.invalid", "Payload is not a JSON object",
                               expert.group.MALFORMED, expert.severity.WARN),
    bad_identity = ProtoExpert.new("wlsyn.identity.invalid",
                                   "Identity without a valid plcIp or plcMac",
                                   expert.group.PROTOCOL, expert.severity.WARN),
    extra_payload = ProtoExpert.new("wlsyn.payload.unexpected",
                                    "Payload on a message type that carries none",
                                    expert.group.PROTOCOL, expert.severity.NOTE),
    lease = ProtoExpert.new("wlsyn.lease_time.unexpected", "Lease time other than 1800",
                            expert.group.PROTOCOL, expert.severity.NOTE),
    sec_short = ProtoExpert.new("wlsyn.sec.short",
                                "Sealed payload shorter than version, nonce and tag",
                                expert.group.MALFORMED, expert.severity.ERROR),
    sec_version = ProtoExpert.new("wlsyn.sec.version.unknown", "Unknown sealed-frame version",
                                  expert.group.UNDECODED, expert.severity.WARN),
    cut = ProtoExpert.new("wlsyn.cut", "Frame cut by the capture (snap length)",
                          expert.group.UNDECODED, expert.severity.WARN),
}
wlsyn.experts = { E.runt, E.length, E.no_nul, E.bad_crc, E.unknown_type, E.bad_json,
                  E.bad_identity, E.extra_payload, E.lease, E.sec_short, E.sec_version,
                  E.cut }

wlsyn.prefs.show_secrets = Pref.bool("Show Wi-Fi keys", false,
    "Show the pre-shared key and WEP keys of a CONFIG_ACK in clear")

-- Header fields of the Ethernet layer, for the first three sync header fields.
local f_eth_dst = Field.new("eth.dst")
local f_eth_src = Field.new("eth.src")
local f_eth_type = Field.new("eth.type")

-- CRC-32, IEEE 802.3 reflected (0xEDB88320), as zlib computes it.
local crc_table = {}
for n = 0, 255 do
    local c = n
    for _ = 1, 8 do
        if bit.band(c, 1) ~= 0 then
            c = bit.bxor(0xEDB88320, bit.rshift(c, 1))
        else
            c = bit.rshift(c, 1)
        end
    end
    crc_table[n] = c
end

local function u32(v)   -- "bit" returns signed results
    if v < 0 then v = v + 4294967296 end
    return v
end

-- CRC-32 of the snapshot buffer: text, then zeros up to 1500 bytes.
local function snapshot_crc(text)
    local c = 0xFFFFFFFF
    local band, bxor, rshift = bit.band, bit.bxor, bit.rshift
    for i = 1, #text do
        c = bxor(crc_table[band(bxor(c, text:byte(i)), 0xFF)], rshift(c, 8))
    end
    for _ = #text + 1, SNAPSHOT_BUF do
        c = bxor(crc_table[band(c, 0xFF)], rshift(c, 8))
    end
    return u32(bit.bnot(c))
end

-- Small JSON reader. Nodes: {kind, first, last (1-based byte positions in the
-- text), value (string, number text, true/false/null), members ({key, key_first,
-- node}) or items}. Errors are raised as {pos, message}.
local json = {}

local json_escapes = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f",
                       n = "\n", r = "\r", t = "\t" }

local function utf8_char(cp)
    if cp < 0x80 then return string.char(cp) end
    if cp < 0x800 then
        return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40)
    end
    if cp < 0x10000 then
        return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40,
                           0x80 + cp % 0x40)
    end
    return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 0x40,
                       0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

function json.parse(s)
    local pos = 1
    local function fail(msg) error({ pos = pos, msg = msg }, 0) end
    local function skip_ws() pos = s:find("[^ \t\r\n]", pos) or (#s + 1) end

    local function parse_string()
        local first = pos
        pos = pos + 1
        local out = {}
        while true do
            local c = s:byte(pos)
            if not c then fail("unterminated string") end
            if c == 34 then
                pos = pos + 1
                return { kind = "string", value = table.concat(out), first = first, last = pos - 1 }
            elseif c == 92 then
                local e = s:sub(pos + 1, pos + 1)
                if json_escapes[e] then
                    out[#out + 1] = json_escapes[e]
                    pos = pos + 2
                elseif e == "u" then
                    local h = s:sub(pos + 2, pos + 5)
                    if not h:match("^%x%x%x%x$") then fail("bad \\u escape") end
                    local cp = tonumber(h, 16)
                    pos = pos + 6
                    if cp >= 0xD800 and cp <= 0xDBFF then
                        local h2 = s:match("^\\u(%x%x%x%x)", pos)
                        local lo = h2 and tonumber(h2, 16)
                        if lo and lo >= 0xDC00 and lo <= 0xDFFF then
                            cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00)
                            pos = pos + 6
                        else
                            cp = 0xFFFD
                        end
                    elseif cp >= 0xDC00 and cp <= 0xDFFF then
                        cp = 0xFFFD
                    end
                    out[#out + 1] = utf8_char(cp)
                else
                    fail("bad escape")
                end
            elseif c < 32 then
                fail("control character in a string")
            else
                -- Up to the next quote, backslash or control character (0..31;
                -- DEL is a plain character in JSON). Always at least one byte.
                local stop = s:find('["\\\0-\31]', pos + 1) or (#s + 1)
                out[#out + 1] = s:sub(pos, stop - 1)
                pos = stop
            end
        end
    end

    local parse_value
    local function parse_container(depth, open)
        if depth > JSON_MAX_DEPTH then fail("nested too deeply") end
        local node = { kind = open == "{" and "object" or "array", first = pos }
        local list = {}
        if open == "{" then node.members = list else node.items = list end
        local close = open == "{" and "}" or "]"
        pos = pos + 1
        skip_ws()
        if s:sub(pos, pos) == close then
            pos = pos + 1
            node.last = pos - 1
            return node
        end
        while true do
            skip_ws()
            if open == "{" then
                if s:sub(pos, pos) ~= '"' then fail("member name expected") end
                local key = parse_string()
                skip_ws()
                if s:sub(pos, pos) ~= ":" then fail("':' expected") end
                pos = pos + 1
                skip_ws()
                list[#list + 1] = { key = key.value, key_first = key.first,
                                    node = parse_value(depth + 1) }
            else
                skip_ws()
                list[#list + 1] = parse_value(depth + 1)
            end
            skip_ws()
            local c = s:sub(pos, pos)
            pos = pos + 1
            if c == close then
                node.last = pos - 1
                return node
            elseif c ~= "," then
                pos = pos - 1
                fail("',' or '" .. close .. "' expected")
            end
        end
    end

    function parse_value(depth)
        local c = s:sub(pos, pos)
        if c == "{" or c == "[" then return parse_container(depth, c) end
        if c == '"' then return parse_string() end
        local first = pos
        for _, lit in ipairs({ "true", "false", "null" }) do
            if s:sub(pos, pos + #lit - 1) == lit then
                pos = pos + #lit
                return { kind = lit, value = lit, first = first, last = pos - 1 }
            end
        end
        local num = s:match("^-?%d+", pos)
        if num and (num:match("^-?0%d") == nil) then
            pos = pos + #num
            local frac = s:match("^%.%d+", pos)
            if frac then pos = pos + #frac end
            local exp = s:match("^[eE][+-]?%d+", pos)
            if exp then pos = pos + #exp end
            return { kind = "number", value = s:sub(first, pos - 1), first = first, last = pos - 1 }
        end
        if c == "" then fail("value expected, text ends") end
        fail("value expected")
    end

    local ok, res = pcall(function()
        skip_ws()
        local v = parse_value(1)
        skip_ws()
        if pos <= #s then fail("text after the JSON value") end
        return v
    end)
    if ok then return res end
    if type(res) == "table" then return nil, res.msg, res.pos end
    error(res, 0)
end

-- Text safe for a tree label: invalid UTF-8 and control characters as escapes.
local function printable(s)
    local out = {}
    local i, n = 1, #s
    while i <= n do
        local c = s:byte(i)
        local len = (c < 0x80 and 1) or (c >= 0xC2 and c <= 0xDF and 2) or
                    (c >= 0xE0 and c <= 0xEF and 3) or (c >= 0xF0 and c <= 0xF4 and 4) or 0
        local seq = len > 0 and s:sub(i, i + len - 1)
        if len > 1 and (#seq < len or not seq:sub(2):match("^[\128-\191]+$")) then len = 0 end
        if len == 1 and (c < 32 or c == 127) then
            out[#out + 1] = string.format("\\x%02x", c)
            i = i + 1
        elseif len == 0 then
            out[#out + 1] = string.format("\\x%02x", c)
            i = i + 1
        else
            out[#out + 1] = seq
            i = i + len
        end
    end
    return table.concat(out)
end

local function masked(v) return string.format("<hidden, %d characters>", #v) end

-- Adds a JSON node under tree. base is the tvb offset of the text's first byte.
local function add_json(tree, tvb, base, node, key, key_first, mask_secrets)
    local first = key_first or node.first
    local range = tvb(base + first - 1, node.last - first + 1)
    if node.kind == "object" or node.kind == "array" then
        local label = node.kind == "object" and
            string.format("JSON object, %d members", #node.members) or
            string.format("JSON array, %d items", #node.items)
        local sub
        if key then
            sub = tree:add(F.json_key, range, key)
            sub:set_text(printable(key) .. ": " .. label)
        else
            sub = tree:add(F.json, range)
            sub:set_text(label)
        end
        if node.kind == "object" then
            for _, m in ipairs(node.members) do
                add_json(sub, tvb, base, m.node, m.key, m.key_first, mask_secrets)
            end
        else
            for _, item in ipairs(node.items) do add_json(sub, tvb, base, item, nil, nil,
                                                          mask_secrets) end
        end
        return
    end
    -- The field holds the value itself (unquoted), the label shows it as JSON.
    local value, shown = printable(node.value), node.value
    if key and mask_secrets and secret_keys[key] and node.kind == "string" and #node.value > 0 then
        value = masked(node.value)
        shown = value
    elseif node.kind == "string" then
        shown = '"' .. value .. '"'
    end
    local vrange = tvb(base + node.first - 1, node.last - node.first + 1)
    local parent = tree
    if key then
        parent = tree:add(F.json_key, range, key)
        parent:set_text(printable(key) .. ": " .. shown)
    end
    parent:add(F.json_value, vrange, value):set_text("Value: " .. shown)
end

-- The text with the values of secret members replaced, for the payload line.
local function mask_text(text, node)
    if not node or node.kind ~= "object" then return text end
    local parts, at = {}, 1
    for _, m in ipairs(node.members) do
        if secret_keys[m.key] and m.node.kind == "string" then
            parts[#parts + 1] = text:sub(at, m.node.first)   -- through the opening quote
            parts[#parts + 1] = string.rep("*", #m.node.value)
            at = m.node.last                                 -- the closing quote
        end
    end
    parts[#parts + 1] = text:sub(at)
    return table.concat(parts)
end

-- The same for a text no JSON reading went by (cut by the capture, or not
-- JSON): the string after each secret member's name masked up to its
-- closing quote or the end of the text.
local function mask_loose(text)
    for key in pairs(secret_keys) do
        local at = 1
        while true do
            local _, open = text:find('"' .. key .. '"%s*:%s*"', at)
            if not open then break end
            local stop = open + 1
            while stop <= #text and text:sub(stop, stop) ~= '"' do
                stop = stop + (text:sub(stop, stop) == "\\" and 2 or 1)
            end
            stop = math.min(stop, #text + 1)
            text = text:sub(1, open) .. string.rep("*", stop - open - 1) .. text:sub(stop)
            at = stop
        end
    end
    return text
end

local function mac_from_text(t)
    if not t:match("^%x%x:%x%x:%x%x:%x%x:%x%x:%x%x$") then return nil end
    return Address.ether(t)
end

local function ipv4_from_text(t)
    local a, b, c, d = t:match("^(%d+)%.(%d+)%.(%d+)%.(%d+)$")
    if not a then return nil end
    for _, x in ipairs({ a, b, c, d }) do
        if #x > 3 or tonumber(x) > 255 then return nil end
    end
    -- Numeric text only, so no name lookup happens.
    return Address.ip(string.format("%d.%d.%d.%d", a, b, c, d))
end

-- Snapshot CRCs seen in CONFIG_ACKs: server MAC .. CRC -> first frame number.
local ack_frames = {}
function wlsyn.init() ack_frames = {} end

local function header_items(tree, tvb, pinfo)
    local dst, src, et = { f_eth_dst() }, { f_eth_src() }, { f_eth_type() }
    dst, src, et = dst[#dst], src[#src], et[#et]
    if dst and src then
        tree:add(F.dst, dst.range, dst.value)
        tree:add(F.src, src.range, src.value)
    else
        tree:add(F.dst, pinfo.dl_dst):set_generated()
        tree:add(F.src, pinfo.dl_src):set_generated()
    end
    if et and et.value == 0x2246 then
        tree:add(F.ethtype, et.range, et.value)
    else
        tree:add(F.ethtype, 0x2246):set_generated()
    end
end

-- Checks length against the bytes received; returns the number of our tvb's
-- bytes that belong to the frame.
local function check_length(tree, tvb, length, item, expected, markers)
    local received = ETH_HDR + tvb:reported_len()
    local captured = ETH_HDR + tvb:len()
    if length > received then
        item:add_proto_expert_info(E.length, string.format(
            "Length field says %d bytes, %d received", length, received))
        markers[#markers + 1] = "length"
        return tvb:len()
    end
    if length < SYNC_HDR then
        item:add_proto_expert_info(E.length, string.format(
            "Length field says %d bytes, less than the header", length))
        markers[#markers + 1] = "length"
        return tvb:len()
    end
    if expected and length ~= expected then
        item:add_proto_expert_info(E.length, string.format(
            "Length field says %d bytes, the payload text and its NUL end at byte %d",
            length, expected))
        markers[#markers + 1] = "length"
        return math.max(length, expected) - ETH_HDR
    end
    if length < received then
        local padding = received <= MIN_FRAME
        if padding and captured > length then
            local trail = tvb:raw(length - ETH_HDR, captured - length)
            padding = not trail:find("[^%z]")
        end
        if not padding then
            item:add_proto_expert_info(E.length, string.format(
                "Length field says %d bytes, %d received", length, received))
            markers[#markers + 1] = "length"
        elseif captured > length then
            tree:add(F.padding, tvb(length - ETH_HDR, captured - length))
        end
    end
    return length - ETH_HDR
end

local function dissect_plain(tvb, pinfo, tree, t, length, crc, length_item, crc_item, markers)
    local captured = ETH_HDR + tvb:len()
    local received = ETH_HDR + tvb:reported_len()
    local body = tvb:raw(SYNC_HDR - ETH_HDR, captured - SYNC_HDR)
    local nul = body:find("%z")
    local text = nul and body:sub(1, nul - 1) or body
    local truncated = not nul and captured < received
    local text_range = (#text > 0) and tvb(SYNC_HDR - ETH_HDR, #text) or
                       (captured > SYNC_HDR and tvb(SYNC_HDR - ETH_HDR, 1)) or nil

    local node, err, errpos
    if #text > 0 then node, err, errpos = json.parse(text) end
    local show_secrets = wlsyn.prefs.show_secrets
    local shown = text
    if t == 4 and not show_secrets then
        shown = (node and node.kind == "object") and mask_text(text, node) or mask_loose(text)
    end

    local pitem
    if text_range then
        pitem = tree:add(F.payload, text_range, printable(shown))
        if #text == 0 then pitem:set_text("Payload: (empty)") end
    else
        pitem = tree:add(F.payload, tvb(0, 0), ""):set_text("Payload: (none)")
    end
    pitem:add(F.payload_len, text_range or tvb(0, 0), #text):set_generated()
    if not nul and not truncated then
        pitem:add_proto_expert_info(E.no_nul, string.format(
            "Payload has no NUL within the %d bytes received", received - SYNC_HDR))
        markers[#markers + 1] = "no NUL"
    elseif truncated then
        pitem:append_text(" [cut by the capture]")
    end

    local consumed = check_length(tree, tvb, length, length_item,
                                  nul and (SYNC_HDR + #text + 1) or nil, markers)

    if #text > 0 and (t == 1 or t == 2 or t == 3 or t == 6) then
        pitem:add_proto_expert_info(E.extra_payload)
    end
    if node and node.kind == "object" then
        add_json(pitem, tvb, SYNC_HDR - ETH_HDR, node, nil, nil, t == 4 and not show_secrets)
    elseif #text > 0 and (t == 4 or t == 5) and not truncated then
        -- A text the capture cut short is not judged: its end was never seen.
        local why = node and "a JSON " .. node.kind or
                    string.format("%s at text offset %d", err, errpos - 1)
        pitem:add_proto_expert_info(E.bad_json, "Payload is not a JSON object: " .. why)
        markers[#markers + 1] = "not JSON"
    end

    if t == 5 then
        local ip_text, mac_text
        if node and node.kind == "object" then
            for _, m in ipairs(node.members) do
                if m.key == "plcIp" and m.node.kind == "string" then ip_text = m.node end
                if m.key == "plcMac" and m.node.kind == "string" then mac_text = m.node end
            end
        end
        local base = SYNC_HDR - ETH_HDR
        local ip = ip_text and ipv4_from_text(ip_text.value)
        local mac = mac_text and mac_from_text(mac_text.value)
        if ip then
            tree:add(F.ident_ip, tvb(base + ip_text.first, #ip_text.value), ip)
        end
        if mac then
            tree:add(F.ident_mac, tvb(base + mac_text.first, #mac_text.value), mac)
        end
        if node and node.kind == "object" and not (ip and mac) and not truncated then
            pitem:add_proto_expert_info(E.bad_identity, string.format(
                "Identity without a valid %s", (not ip and "plcIp") or "plcMac"))
        end
    end

    -- The data CRC: a CONFIG_ACK's against its own snapshot; CONFIG_OK and
    -- CONFIG_CHECK name the ACK in this capture that carried the same CRC.
    if t == 4 then
        if truncated then
            crc_item:add(F.crc_status, 2):set_generated()
        else
            local want = snapshot_crc(text)
            crc_item:add(F.crc_computed, want):set_generated()
            if want == crc then
                crc_item:add(F.crc_status, 1):set_generated()
            else
                crc_item:add(F.crc_status, 0):set_generated()
                crc_item:add_proto_expert_info(E.bad_crc, string.format(
                    "Data CRC 0x%08X does not match the snapshot (0x%08X)", crc, want))
                markers[#markers + 1] = "bad CRC"
            end
        end
        local key = tostring(pinfo.dl_src) .. string.format("/%08x", crc)
        if not pinfo.visited and not ack_frames[key] then ack_frames[key] = pinfo.number end
    elseif t == 6 or (t == 5 and crc ~= 0) then
        local server = t == 6 and pinfo.dl_src or pinfo.dl_dst
        local f = ack_frames[tostring(server) .. string.format("/%08x", crc)]
        if f and f <= pinfo.number then crc_item:add(F.crc_frame, f):set_generated() end
    end
    return consumed
end

local function dissect_secured(tvb, tree, length, length_item, markers)
    local consumed = check_length(tree, tvb, length, length_item, nil, markers)
    local received = ETH_HDR + tvb:reported_len()
    local stop = math.min(length, received)
    local size = stop - SYNC_HDR
    if size <= 0 then
        tree:add(F.sec, tvb(0, 0)):set_text("Payload: sealed, empty")
            :add_proto_expert_info(E.sec_short, "Sealed payload is empty")
        markers[#markers + 1] = "short"
        return consumed
    end
    local base = SYNC_HDR - ETH_HDR
    -- Sizes come from the bytes sent; a part's range ends at the last byte
    -- the capture kept (nil when it kept none of it).
    local function part(off, n)
        local have = math.min(n, tvb:len() - base - off)
        if have <= 0 then return nil end
        return tvb(base + off, have)
    end
    local sub = tree:add(F.sec, part(0, size) or tvb(0, 0))
    sub:set_text(string.format("Payload: sealed, %d bytes", size))
    local vrange = part(0, 1)
    if vrange then
        local version = vrange:uint()
        local vitem = sub:add(F.sec_version, vrange)
        if version ~= SEC_VERSION then
            vitem:add_proto_expert_info(E.sec_version, string.format(
                "Sealed-frame version %d, this dissector knows %d", version, SEC_VERSION))
        end
    end
    if size < 1 + SEC_NONCE + SEC_TAG then
        sub:add_proto_expert_info(E.sec_short, string.format(
            "Sealed payload of %d bytes, at least %d needed", size, 1 + SEC_NONCE + SEC_TAG))
        markers[#markers + 1] = "short"
        local nonce = size > 1 and part(1, math.min(size - 1, SEC_NONCE))
        if nonce then sub:add(F.sec_nonce, nonce) end
        return consumed
    end
    local nonce = part(1, SEC_NONCE)
    if nonce then sub:add(F.sec_nonce, nonce) end
    local ct_len = size - 1 - SEC_NONCE
    local ct_range = part(1 + SEC_NONCE, ct_len)
    local ct = sub:add(F.sec_ct, ct_range or tvb(0, 0))
    ct:set_text(string.format("Ciphertext: sealed, %d bytes (tag included)", ct_len))
    ct:add(F.sec_ct_len, ct_range or tvb(0, 0), ct_len):set_generated()
    local layout = secured_layouts[tvb(0, 2):uint()]
    local pt = ct:add(F.sec_pt_len, ct_len - SEC_TAG):set_generated()
    if layout then pt:append_text(" (" .. layout .. ")") end
    local tag = part(1 + SEC_NONCE + ct_len - SEC_TAG, SEC_TAG)
    if tag and tag:len() == SEC_TAG then ct:add(F.sec_tag, tag) end
    return consumed
end

-- A record the capture cut short (its snap length): the header fields it
-- holds, one expert info, and nothing read past its last byte.
local function dissect_cut_header(tvb, pinfo, root, received)
    local captured = ETH_HDR + tvb:len()
    local t = tvb:len() >= 2 and tvb(0, 2):uint() or nil
    for _, h in ipairs({ { F.type, 0, 2 }, { F.lease, 2, 4 }, { F.length, 6, 4 },
                         { F.crc, 10, 4 } }) do
        if h[2] + h[3] <= tvb:len() then root:add(h[1], tvb(h[2], h[3])) end
    end
    local name = t and type_names[t]
    local short = (t and plain_types[t] and name:gsub("^CONFIG_", "")) or name or
                  (t and string.format("TYPE_%d", t)) or "WLSYN"
    pinfo.cols.info = string.format("%s [cut at %d of %d bytes]", short, captured, received)
    root:append_text(string.format(", %s, header cut by the capture",
                                   name or (t and "type " .. t) or "type not captured"))
end

local function dissect_pairing(tvb, tree, t, length, length_item, markers)
    local want = pairing_lengths[t]
    local consumed = check_length(tree, tvb, length, length_item, nil, markers)
    local received = ETH_HDR + tvb:reported_len()
    local base = SYNC_HDR - ETH_HDR
    if length ~= want then
        length_item:add_proto_expert_info(E.length, string.format(
            "%s is %d bytes, length says %d", pairing_types[t], want, length))
        if markers[#markers] ~= "length" then markers[#markers + 1] = "length" end
    end
    if length ~= want or received < want or ETH_HDR + tvb:len() < want then
        -- short, or cut by the capture: check_length said so
        if tvb:len() > base then tree:add(F.data, tvb(base, tvb:len() - base)) end
        return consumed
    end
    local sub = tree:add(F.pair, tvb(base, want - SYNC_HDR))
    sub:set_text(string.format("Pairing: %d bytes", want - SYNC_HDR))
    local version = tvb(base, 1):uint()
    local vitem = sub:add(F.pair_version, tvb(base, 1))
    if version ~= SEC_VERSION then
        vitem:add_proto_expert_info(E.sec_version, string.format(
            "Pairing version %d, this dissector knows %d", version, SEC_VERSION))
    end
    local at = base + 1
    if t == 32 or t == 33 then
        sub:add(F.pair_commit, tvb(at, 32))
        at = at + 32
    end
    if t == 33 or t == 34 then sub:add(F.pair_pk, tvb(at, 32)) end
    if t == 35 then
        sub:add(F.pair_nonce, tvb(at, SEC_NONCE))
        sub:add(F.pair_sealed, tvb(at + SEC_NONCE, 33)):set_text("Sealed mode and key: 33 bytes")
        sub:add(F.pair_tag, tvb(at + SEC_NONCE + 33, SEC_TAG))
    end
    return consumed
end

function wlsyn.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "WLSYN"
    local received = ETH_HDR + tvb:reported_len()
    local captured = ETH_HDR + tvb:len()
    local root = tree:add(wlsyn, tvb())
    header_items(root, tvb, pinfo)
    if captured < received then
        root:add_proto_expert_info(E.cut, string.format(
            "Frame cut by the capture: %d of its %d bytes captured", captured, received))
    end

    if received < SYNC_HDR then
        if tvb:len() > 0 then root:add(F.data, tvb()) end
        root:add_proto_expert_info(E.runt, string.format(
            "Frame of %d bytes, shorter than the 28-byte header", received))
        pinfo.cols.info = string.format("RUNT %d bytes", received)
        root:append_text(string.format(", runt of %d bytes", received))
        return tvb:len()
    end
    if captured < SYNC_HDR then
        dissect_cut_header(tvb, pinfo, root, received)
        return tvb:len()
    end

    local t = tvb(0, 2):uint()
    local lease = tvb(2, 4):uint()
    local length = tvb(6, 4):uint()
    local crc = tvb(10, 4):uint()
    local name = type_names[t]

    local titem = root:add(F.type, tvb(0, 2))
    if directions[t] then titem:append_text(", " .. directions[t]) end
    local litem = root:add(F.lease, tvb(2, 4))
    litem:append_text(" s")
    if lease ~= LEASE_TIME then litem:add_proto_expert_info(E.lease) end
    local length_item = root:add(F.length, tvb(6, 4))
    local crc_item = root:add(F.crc, tvb(10, 4))

    local markers = {}
    if captured < received then markers[#markers + 1] = "cut" end
    local consumed
    if plain_types[t] then
        consumed = dissect_plain(tvb, pinfo, root, t, length, crc, length_item, crc_item, markers)
    elseif secured_types[t] then
        consumed = dissect_secured(tvb, root, length, length_item, markers)
    elseif pairing_types[t] then
        consumed = dissect_pairing(tvb, root, t, length, length_item, markers)
    else
        consumed = check_length(root, tvb, length, length_item, nil, markers)
        titem:add_proto_expert_info(E.unknown_type, string.format("Unknown message type %d", t))
        local data_len = math.min(consumed, tvb:len()) - (SYNC_HDR - ETH_HDR)
        if data_len > 0 then root:add(F.data, tvb(SYNC_HDR - ETH_HDR, data_len)) end
        markers[#markers + 1] = "unknown type"
    end

    -- Column text: name, length as sent, CRC (plain) or "sealed" (secured).
    local short = (plain_types[t] and name:gsub("^CONFIG_", "")) or name or
                  string.format("TYPE_%d", t)
    local info
    if secured_types[t] or t == 35 then
        info = string.format("%s %d bytes sealed", short, length)
    elseif pairing_types[t] then
        info = string.format("%s %d bytes", short, length)
    else
        info = string.format("%s %d bytes crc 0x%08X", short, length, crc)
    end
    if #markers > 0 then info = info .. " [" .. table.concat(markers, ", ") .. "]" end
    pinfo.cols.info = info
    root:append_text(string.format(", %s, %d bytes", name or ("type " .. t), length))
    return math.max(0, math.min(consumed, tvb:len()))
end

DissectorTable.get("ethertype"):add(0x2246, wlsyn)
