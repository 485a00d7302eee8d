#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are stores the driver itself wrote (made with the built varstore tool), encoded
in the layout each target reads, plus a few inputs that reach each target's other paths.
Run it after a change to a target's input layout:  fuzz/make_seeds.py build/bin/varstore
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.abspath(__file__))
VENDOR = "5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60"
AREA_CHOICE = {0x2000: 0, 0x4000: 1, 0x1000: 2, 0x8000: 3}  # fuzz::AreaSizeChoice

SCRIPT = "\n".join([
    f"set Greeting-{VENDOR} --attrs NV,BS,RT --utf8 hello",
    f"set A-{VENDOR} --attrs NV,BS --data 0102",
    f"append A-{VENDOR} --attrs NV,BS --data 03",
    f"set Counter-{VENDOR} --attrs BS,RT --data 01",
    "set Timeout --attrs NV,BS,RT --data 0500",
    f"set Big-{VENDOR} --attrs NV,BS --data " + "ab" * 300,
    f"delete Big-{VENDOR}",
    "",
])


def flash(tool, area, defaults, backup=False, script=SCRIPT):
    """A flash file the driver wrote: booted over `defaults` (a defaults file), then the script."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "nvram.bin")
        with open(os.path.join(d, "defaults.bin"), "wb") as f:
            f.write(defaults)
        args = [tool, "--flash", path, "--area-size", hex(area), "--defaults", os.path.join(d, "defaults.bin")]
        if backup:
            args.append("--backup")
        subprocess.run(args + ["script", "-"], input=script.encode(), check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()


def mkdefaults(tool, spec):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "spec.json")
        out = os.path.join(d, "d.bin")
        with open(src, "w") as f:
            f.write(spec)
        subprocess.run([tool, "mkdefaults", "--out", out, src], check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def encode_area(area):
    """fuzz::DecodeArea: 16-bit head length, head, count of 16-byte tail entries, tail."""
    tail = 0
    while tail + 16 <= len(area) and any(b != 0xFF for b in area[len(area) - tail - 16:len(area) - tail]):
        tail += 16
    head = len(area) - tail
    while head > 0 and area[head - 1] == 0xFF:
        head -= 1
    return struct.pack("<H", head) + area[:head] + bytes([tail // 16]) + area[len(area) - tail:]


# Requests as fuzz::RunVariableRequests reads them: op byte, then its choices.
REQUESTS = bytes([
    0,                    # enumerate
    1, 7,                 # get A
    3, 8, 0, 5, 1, 2, 3, 4, 5,      # set Fuzz NV,BS,RT 5 bytes
    5, 7, 1, 2, 9, 9,     # append A NV,BS
    4, 9, 1, 0xA4, 0x5A,  # set Counter NV,BS, 480 bytes of 0x5A
    6, 8, 0,              # delete Fuzz
    7, 0,                 # query NV,BS,RT
    8, 0,                 # lock Timeout
    9, 0,                 # ready-to-lock
    4, 9, 1, 0xB0, 0x11,  # set Counter again after the lock
    0,                    # enumerate
    9, 0xF0,              # end of boot
    1, 0, 0,              # get Timeout
])


def write(target, name, data):
    d = os.path.join(ROOT, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "build", "bin", "varstore")
    defaults = mkdefaults(tool, '{"std": [{"name": "Timeout", "data": "0500"}, {"name": "Lang", "utf8": "eng"}],'
                                ' "mfg": [{"name": "Timeout", "data": "0a00"}]}')
    nothing = mkdefaults(tool, '{"std": []}')
    small = flash(tool, 0x2000, nothing)
    pair = flash(tool, 0x2000, nothing, backup=True)
    withDefaults = flash(tool, 0x2000, defaults)
    erased = b"\xff" * 0x2000

    for target in ("boot_fuzz", "resync_fuzz"):
        count = bytes([40]) if target == "boot_fuzz" else b""
        change = bytes([2, 0x30]) + struct.pack("<I", 0x60) + b"\x00" * 0x31 + bytes([0x10]) + encode_area(small)
        after = change + REQUESTS if target == "resync_fuzz" else REQUESTS
        before = bytes([8]) + REQUESTS[:12] if target == "resync_fuzz" else b""
        write(target, "small_area", bytes([AREA_CHOICE[0x2000] << 1]) + encode_area(small) + count + before + after)
        write(target, "defaults_area", bytes([AREA_CHOICE[0x2000] << 1]) + encode_area(withDefaults) + count + before + after)
        main, backup = pair[:0x2000], pair[0x2000:]
        if target == "boot_fuzz":
            write(target, "area_pair", bytes([1]) + encode_area(main) + encode_area(backup) + count + REQUESTS)
            write(target, "memory_only", bytes([(AREA_CHOICE[0x2000] << 1) | (0x08 << 3)]) + encode_area(erased) + count + REQUESTS)
            write(target, "erased", bytes([AREA_CHOICE[0x4000] << 1]) + encode_area(erased) + count + REQUESTS)
        else:
            write(target, "area_pair", bytes([1]) + encode_area(main) + before + after)

    write("handoff_fuzz", "honest", bytes([AREA_CHOICE[0x2000] << 1, 0, 0x80, 0, 0, 0, 0]) + encode_area(small) + REQUESTS)
    write("handoff_fuzz", "damaged", bytes([0xF0 | (AREA_CHOICE[0x2000] << 1), 0, 1, 2, 0, 0, 0, 0, 0, 0x18] + [3] * 40)
          + bytes(range(48)))
    write("handoff_fuzz", "memory_only", bytes([0x08 | (AREA_CHOICE[0x2000] << 1), 0x08, 0x80, 0, 0, 0, 0]) + REQUESTS)

    merge = bytes([0x10, 1]) + encode_area(small)
    apply = bytes([0x10, 1]) + encode_area(withDefaults)
    switch = bytes([0xC0]) + encode_area(small) + bytes([0])
    write("store_replacement_fuzz", "merge", bytes([AREA_CHOICE[0x2000] << 1]) + encode_area(small) + bytes([0]) + merge + bytes([4]) + REQUESTS[:8])
    write("store_replacement_fuzz", "apply", bytes([AREA_CHOICE[0x2000] << 1]) + encode_area(withDefaults) + bytes([0]) + apply + bytes([0]))
    write("store_replacement_fuzz", "switch", bytes([AREA_CHOICE[0x2000] << 1]) + encode_area(small) + bytes([0]) + switch + bytes([8]) + REQUESTS)

    write("defaults_replacement_fuzz", "unchanged", bytes([0, 0, 0x80]) + REQUESTS[:8])
    write("defaults_replacement_fuzz", "patched", bytes([0x04, 2, 0x40, 0, 2, 9, 9, 0x10, 0, 1, 0x7F, 0x80]) + REQUESTS[:8])
    write("defaults_replacement_fuzz", "grown_by_comm_buffer", bytes([0x2A, 0, 0xC6]) + REQUESTS[:8])
    write("defaults_replacement_fuzz", "from_input", bytes([0x10]) + struct.pack("<H", len(defaults)) + defaults)

    write("store_file_fuzz", "area", bytes([0]) + small)
    write("store_file_fuzz", "area_pair", bytes([0x80]) + pair)
    write("store_file_fuzz", "defaults_file", bytes([0]) + defaults)
    write("store_file_fuzz", "with_defaults", bytes([0x05]) + withDefaults)

    write("store_image_fuzz", "area", bytes([0]) + small)
    write("store_image_fuzz", "with_defaults", bytes([0x05]) + withDefaults)
    write("store_image_fuzz", "defaults_file", bytes([0]) + defaults)

    # smi_buffer_fuzz: misalignment, function code index, then the request after the header.
    guid = bytes.fromhex("2a0c1f5e3b7d9e4c8a610b2d3c4e5f60")
    name = "A\0".encode("utf-16-le")
    get = guid + struct.pack("<IIQQ", 0, 0, len(name), 4) + name + b"\0" * 4
    sett = guid + struct.pack("<IIQQ", 7, 0, len(name), 3) + name + b"\x01\x02\x03"
    nxt = struct.pack("<Q", 16) + b"\0" * 16 + b"\0" * 16
    write("smi_buffer_fuzz", "get", bytes([0, 0]) + get)
    write("smi_buffer_fuzz", "set", bytes([4, 2]) + sett)
    write("smi_buffer_fuzz", "next", bytes([0, 1]) + nxt)
    write("smi_buffer_fuzz", "query", bytes([0, 3]) + struct.pack("<IIQQQ", 7, 0, 0, 0, 0))
    write("smi_buffer_fuzz", "lock", bytes([0, 4]) + struct.pack("<Q", len(name)) + guid + name)


if __name__ == "__main__":
    main()
