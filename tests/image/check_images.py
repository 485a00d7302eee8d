#!/usr/bin/python3
"""Reads the built SMM driver images with an outside PE reader and fails on any property
an SMM core relies on that does not hold; prints each image's sections and total, and
fails when an image outgrows its size budget.

Usage: check_images.py --dir DIR --budget FILE --memory-object OBJ NAME=ENTRY_SYMBOL...
DIR holds NAME.efi, the linker's NAME.map and the objects under obj/NAME for each NAME."""

import argparse
import os
import re
import struct
import sys

import pefile

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11
SECTION_ALIGNMENT = 4096
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
REL_BASED_ABSOLUTE = 0
REL_BASED_DIR64 = 10
IMAGE_SYM_CLASS_EXTERNAL = 2
# Directories whose presence means the image needs something loaded or run beside it.
FORBIDDEN_DIRECTORIES = {
    "IMAGE_DIRECTORY_ENTRY_IMPORT": "an import directory",
    "IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT": "a bound import directory",
    "IMAGE_DIRECTORY_ENTRY_IAT": "an import address table",
    "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT": "a delay import directory",
    "IMAGE_DIRECTORY_ENTRY_TLS": "a TLS directory",
}
# Input sections that hold constructors, destructors or thread-local data.
FORBIDDEN_INPUT_SECTIONS = re.compile(r"^\.(ctors|dtors|init_array|fini_array|CRT\$X[CIPTL]|tls)")
# Heuristics of the reader that judge content, not structure.
READER_HEURISTICS = re.compile(r"makes up .* of the file's contents|checksum")


def directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]


def read_map(path):
    """The linker map: (input section names, {symbol: absolute address})."""
    sections, symbols = [], {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^\s*[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\s+[0-9a-fA-F]{8}H\s+(\S+)", line)
            if m:
                sections.append(m.group(1))
                continue
            m = re.match(r"^\s*[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\s+(\S+)\s+([0-9a-fA-F]{16})\s", line)
            if m:
                symbols[m.group(1)] = int(m.group(2), 16)
    return sections, symbols


def image_faults(path, map_path, object_dir, entry_symbol):
    faults = []
    pe = pefile.PE(path, fast_load=False)
    if pe.FILE_HEADER.Machine != IMAGE_FILE_MACHINE_AMD64:
        faults.append("machine is 0x%x, not AMD64" % pe.FILE_HEADER.Machine)
    opt = pe.OPTIONAL_HEADER
    if opt.Magic != PE32_PLUS_MAGIC:
        faults.append("optional header magic 0x%x is not PE32+" % opt.Magic)
    if opt.Subsystem != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
        faults.append("subsystem %d is not EFI boot service driver (11)" % opt.Subsystem)
    if opt.SectionAlignment != SECTION_ALIGNMENT:
        faults.append("section alignment 0x%x is not 4 KiB" % opt.SectionAlignment)
    for name, what in FORBIDDEN_DIRECTORIES.items():
        d = directory(pe, name)
        if d.VirtualAddress or d.Size:
            faults.append("the image has %s" % what)

    entry_section = pe.get_section_by_rva(opt.AddressOfEntryPoint)
    if opt.AddressOfEntryPoint == 0 or entry_section is None or not entry_section.Characteristics & SCN_MEM_EXECUTE:
        faults.append("entry point 0x%x is not in an executable section" % opt.AddressOfEntryPoint)
    _, symbols = read_map(map_path)
    if symbols.get(entry_symbol) != opt.ImageBase + opt.AddressOfEntryPoint:
        faults.append("entry point is not the module entry %s" % entry_symbol)
    # The objects, not the image: the linker would drop a constructor section nothing
    # refers to, leaving its object uninitialised without a trace in the image.
    for obj in objects_of(object_dir):
        for name in coff_object(obj)[0]:
            if FORBIDDEN_INPUT_SECTIONS.match(name):
                faults.append("input section %s in %s (constructors or thread-local data)" % (name, os.path.basename(obj)))

    for s in pe.sections:
        flags = s.Characteristics
        if flags & SCN_MEM_WRITE and flags & SCN_MEM_EXECUTE:
            faults.append("section %s is both writable and executable" % s.Name.rstrip(b"\0").decode())

    if not directory(pe, "IMAGE_DIRECTORY_ENTRY_BASERELOC").Size:
        faults.append("no base relocations")
    else:
        types = {e.type for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []) for e in block.entries}
        if REL_BASED_DIR64 not in types:
            faults.append("no DIR64 base relocation")
        other = sorted(types - {REL_BASED_DIR64, REL_BASED_ABSOLUTE})
        if other:
            faults.append("base relocations of types %s besides DIR64" % other)
    warnings = [w for w in pe.get_warnings() if not READER_HEURISTICS.search(w)]
    faults.extend("reader: %s" % w for w in warnings)
    return pe, faults


def coff_object(path):
    """(section names, names of the external symbols relocations refer to) of a COFF object."""
    with open(path, "rb") as f:
        data = f.read()
    sections, symtab, symbols, optional = struct.unpack_from("<H4xIIH", data, 2)
    strings = symtab + 18 * symbols

    def long_name(raw, offset_at):
        start = strings + offset_at
        return data[start:data.index(b"\0", start)].decode(errors="replace")

    section_names, references = [], set()
    for i in range(sections):
        header = 20 + optional + 40 * i
        raw = data[header:header + 8].rstrip(b"\0")
        section_names.append(long_name(raw, int(raw[1:])) if raw.startswith(b"/") else raw.decode(errors="replace"))
        relocs, count = struct.unpack_from("<I", data, header + 24)[0], struct.unpack_from("<H", data, header + 32)[0]
        for r in range(count):
            index = struct.unpack_from("<I", data, relocs + 10 * r + 4)[0]
            if index >= symbols:
                references.add("<symbol %d beyond the table>" % index)
                continue
            entry = symtab + 18 * index
            if data[entry + 16] == IMAGE_SYM_CLASS_EXTERNAL:
                raw = data[entry:entry + 8]
                if raw[:4] == b"\0\0\0\0":
                    references.add(long_name(raw, struct.unpack_from("<I", raw, 4)[0]))
                else:
                    references.add(raw.rstrip(b"\0").decode(errors="replace"))
    return section_names, sorted(references)


def objects_of(directory):
    for root, _, files in os.walk(directory):
        for name in sorted(files):
            if name.endswith(".obj"):
                yield os.path.join(root, name)


def read_budget(path):
    budget = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                name, size = line.split()
                budget[name] = int(size, 0)
    return budget


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--budget", required=True)
    parser.add_argument("--memory-object", action="append", default=[])
    parser.add_argument("--report", help="also write the size report to this file")
    parser.add_argument("--expect-fault", action="append", default=[],
                        help="pass only if a fault containing this text is found (proves the check works)")
    parser.add_argument("images", nargs="*")
    args = parser.parse_args()
    budget = read_budget(args.budget)
    failed = False
    found = []

    report = ["size report (-Os): bytes in memory / in the file"]
    for spec in args.images:
        name, entry = spec.split("=", 1)
        path = os.path.join(args.dir, name + ".efi")
        pe, faults = image_faults(path, os.path.join(args.dir, name + ".map"), os.path.join(args.dir, "obj", name), entry)
        size = os.path.getsize(path)
        report.append("%s.efi" % name)
        for s in pe.sections:
            report.append("  %-8s %8d %8d" % (s.Name.rstrip(b"\0").decode(), s.Misc_VirtualSize, s.SizeOfRawData))
        limit = budget.get(name)
        report.append("  total    %8d %8d   budget %s" % (pe.OPTIONAL_HEADER.SizeOfImage, size, limit))
        if limit is None:
            faults.append("no size budget in %s" % args.budget)
        elif size > limit:
            faults.append("%d bytes outgrow the budget of %d" % (size, limit))
        found.extend(faults)
        report.extend("FAIL %s.efi: %s" % (name, fault) for fault in faults)
        failed = failed or bool(faults)

    print("\n".join(report))
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write("\n".join(report) + "\n")

    for obj in args.memory_object:
        references = coff_object(obj)[1]
        if references:
            fault = "the memory functions refer to %s; they must call nothing" % ", ".join(references)
            print("FAIL %s: %s" % (obj, fault))
            found.append(fault)
            failed = True
    if args.expect_fault:
        missed = [e for e in args.expect_fault if not any(e in f for f in found)]
        for e in missed:
            print("the check let an offender through: no fault says %r" % e)
        return 1 if missed else 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
