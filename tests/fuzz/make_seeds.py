#!/usr/bin/env python3
"""Writes the seed corpora of tests/fuzz/corpus/: inputs that take each target along its main
paths (a maker's drive that answers well, the sense forms kernels send, the operator's usual
lines), from which the fuzzer starts. The encoding of drive answers follows
support/fuzz_support.cpp (ScriptedDrive). Run it again after changing that encoding:
    python3 tests/fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def block(data):
    return u16(len(data)) + data


# ---- drive answers (ScriptedDrive) ----

def err(index=0):
    """The ioctl fails (index into the errno table; 0 is EIO)."""
    return bytes([0x00, index])


def good():
    """GOOD, for a command without data in."""
    return bytes([0x01])


def good_data(data, resid=None):
    """GOOD with data in: a block, the rest of the transfer zero."""
    mode = 0x80 if resid is not None else 0x00
    out = bytes([0x01, mode]) + block(data)
    return out + (u32(resid) if resid is not None else b"")


def ck(status=0x50, error=0, count=0, lba=0, device=0x40, form=0, flags=0, key=0x01, asc=0x00, ascq=0x1D):
    """CHECK CONDITION with the returned registers: form 0 descriptor, 1 fixed (SAT-4, VALID),
    2 fixed without VALID, 3 fixed as older kernels."""
    return (bytes([0x03, form, flags, error, status, device]) + u16(count) + u64(lba) +
            bytes([key, asc, ascq]))


def abort(form=0):
    return ck(status=0x51, error=0x04, form=form, key=0x0B, ascq=0x00)


def raw_sense(data):
    return bytes([0x05, len(data)]) + data


def host(index=2):
    return bytes([0x06, index])


# ---- IDENTIFY and other pages ----

def identify(model="Vantrel SSD M300", serial="VT300A0001234", fw="M3A10100", sectors=500118192,
             oui=0x0025F3, lba48=True, frozen=False, enabled=False, trim=True, sanitize=True,
             smart_enabled=True, w235=0, offsets=True, checksum=True):
    w = [0] * 256

    def text(word, s, n):
        s = s.ljust(n)
        for i in range(0, n, 2):
            w[word + i // 2] = (ord(s[i]) << 8) | ord(s[i + 1])

    text(10, serial, 20)
    text(23, fw, 8)
    text(27, model, 40)
    w[1], w[3], w[6] = 16383, 16, 63
    w[49] = 0x0F00
    w[53] = 0x0007
    w[59] = 0x0110 | (0xB000 if sanitize else 0)
    lba28 = min(sectors, 0x0FFFFFFF)
    w[60], w[61] = lba28 & 0xFFFF, lba28 >> 16
    w[63], w[64] = 0x0407, 0x0003
    w[69] = 0x4020
    w[75], w[76], w[77], w[78], w[79] = 31, 0x870E, 0x0006, 0x004C, 0x0048
    w[80], w[81] = 0x0FF0, 0x0110
    w[82] = 0x746B
    w[83] = 0x7001 | (0x0400 if lba48 else 0) | 0x0800
    w[84] = 0x4163
    w[85] = 0x7468 | (1 if smart_enabled else 0)
    w[86] = 0xB001 | (0x0400 if lba48 else 0)
    w[87] = 0x4163
    w[88] = 0x407F
    w[89], w[90], w[92] = 1, 1, 0xFFFE
    for i in range(4):
        w[100 + i] = (sectors >> (16 * i)) & 0xFFFF if lba48 else 0
    w[105], w[106] = 8, 0x4000
    w[108] = 0x5000 | (oui >> 12)
    w[109] = ((oui & 0xFFF) << 4) | 0xA
    w[110], w[111] = 0x1B2C, 0x3D4E
    w[119] = 0x4000 | (0x0010 if offsets else 0)
    w[120] = w[119]
    w[128] = 0x0021 | (0x0002 if enabled else 0) | (0x0008 if frozen else 0)
    w[160] = 0
    w[168] = 3
    w[169] = 1 if trim else 0
    w[222] = 0x107F
    w[234], w[235] = 1, w235
    data = bytearray(struct.pack("<256H", *w))
    if checksum:
        data[510] = 0xA5
        data[511] = (-sum(data[:511])) & 0xFF
    return bytes(data)


def dco_page():
    w = [0] * 256
    w[0], w[1], w[2] = 2, 0x0007, 0x007F
    for i in range(4):
        w[3 + i] = (500118191 >> (16 * i)) & 0xFFFF
    w[7], w[8], w[21] = 0x79DF, 0x001F, 0x3E00
    data = bytearray(struct.pack("<256H", *w))
    data[510] = 0xA5
    data[511] = (-sum(data[:511])) & 0xFF
    return bytes(data)


def smart_data(attrs=((1, 0x000F, 100, 100, 0), (5, 0x0033, 100, 100, 3), (9, 0x0032, 99, 99, 12345),
                      (12, 0x0032, 99, 99, 42), (177, 0x0013, 95, 95, 7), (241, 0x0032, 99, 99, 0xFFFFFFFFFFFF)),
               short_min=2, ext_min=20):
    d = bytearray(512)
    d[0:2] = u16(0x10)
    for i, (aid, flags, cur, worst, raw) in enumerate(attrs):
        e = 2 + 12 * i
        d[e] = aid
        d[e + 1:e + 3] = u16(flags)
        d[e + 3], d[e + 4] = cur, worst
        d[e + 5:e + 11] = raw.to_bytes(6, "little")
    d[372], d[373] = short_min, ext_min
    d[511] = (-sum(d[:511])) & 0xFF
    return bytes(d)


def smart_thresholds(pairs=((1, 50), (5, 10), (9, 0), (177, 5))):
    d = bytearray(512)
    d[0:2] = u16(0x10)
    for i, (aid, thr) in enumerate(pairs):
        d[2 + 12 * i] = aid
        d[3 + 12 * i] = thr
    d[511] = (-sum(d[:511])) & 0xFF
    return bytes(d)


def log_directory(pages):
    d = bytearray(512)
    d[0:2] = u16(1)
    for addr, n in pages.items():
        d[2 * addr:2 * addr + 2] = u16(n)
    return bytes(d)


def error_log_page(index, entries=5, extended=False):
    d = bytearray(512)
    if extended:
        d[0] = 1
        d[2:4] = u16(index)
        for i in range(4):
            e = 4 + 124 * i
            for m in range(5):
                r = e + 18 * m
                d[r + 12] = 0x60 if m < 4 else 0x25
                d[r + 5] = i + m
            d[e + 90 + 1] = 0x40
            d[e + 90 + 11] = 0x51
        d[500:502] = u16(index)
    else:
        d[0], d[1] = 1, index
        for i in range(min(entries, 5)):
            e = 2 + 90 * i
            for m in range(5):
                d[e + 12 * m + 7] = 0xC8
                d[e + 12 * m + 3] = i * 5 + m
            d[e + 60 + 1], d[e + 60 + 7] = 0x40, 0x51
            d[e + 87] = 0x03
            d[e + 88:e + 90] = u16(1000 + i)
        d[452:454] = u16(index)
    d[511] = (-sum(d[:511])) & 0xFF
    return bytes(d)


def selftest_page(extended=False):
    d = bytearray(512)
    d[0] = 1
    size, start = (26, 4) if extended else (24, 2)
    for i in range(3):
        e = start + size * i
        d[e], d[e + 1] = 0x01 if i else 0x02, 0x00 if i else 0x73
        d[e + 2:e + 4] = u16(100 + i)
        d[e + 5:e + 9] = u32(1234567)
    if extended:
        d[2:4] = u16(3)
    else:
        d[508] = 3
    d[511] = (-sum(d[:511])) & 0xFF
    return bytes(d)


def phy_page():
    d = bytearray(512)
    pos = 4
    for cid, words, val in ((0x001, 1, 5), (0x00A, 2, 1), (0x013, 4, 77), (0x7FF, 1, 3), (0x00B, 3, 9)):
        d[pos:pos + 2] = u16(cid | words << 12)
        d[pos + 2:pos + 2 + 2 * words] = val.to_bytes(2 * words, "little")
        pos += 2 + 2 * words
    d[511] = (-sum(d[:511])) & 0xFF
    return bytes(d)


def sct_status():
    d = bytearray(512)
    d[0:2], d[2:4], d[4:6] = u16(3), u16(1), u16(3)
    d[10] = 0
    d[200], d[201], d[202], d[203], d[204] = 35, 20, 50, 10, 60
    return bytes(d)


def ncq_page():
    d = bytearray(512)
    d[0], d[2], d[3] = 0x05, 0x51, 0x40
    d[4:11] = bytes([1, 2, 3, 0, 4, 5, 6])
    d[12:14] = u16(8)
    return bytes(d)


def selective_page():
    d = bytearray(512)
    d[0:2] = u16(1)
    d[2:10] = u64(100)
    d[10:18] = u64(200)
    d[500:502] = u16(1)
    return bytes(d)


def ahci_config():
    c = bytearray(256)
    c[0:4] = bytes([0x86, 0x80, 0x52, 0xA3])
    c[8], c[9], c[10], c[11] = 0x31, 0x01, 0x06, 0x01
    c[0x24:0x28] = u32(0xF7B16000)
    c[0x2C:0x30] = bytes([0x28, 0x10, 0xA1, 0x07])
    return bytes(c)


def ahci_regs(cap=0xC734FF05, vs=0x10301):
    return struct.pack("<11I", cap, 0x80000002, 0, 0x3F, vs, 0, 0, 0, 0x07000000, 0x4, 0)


# ---- writing ----

def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


SDA = identify()
SDB = identify(model="Vantrel SSD M310", serial="VT310B0005678", fw="M31A2050", sectors=1000215216,
               oui=0x001B44, w235=100)
SDC = identify(model="Orbis 860 EVO 500GB", serial="S3Z1NB0K123456", fw="RVT04B6Q", oui=0x002538)
DISCOVERY = good_data(SDA) + good_data(SDB) + good_data(SDC)
STATUS_OK = ck(status=0x50)


def torvik_seeds():
    # IDENTIFY and DCO
    write("torvik_identify", "maker_drive", SDA + u16(20) + u16(20) + b"\x02" + u16(200) + good_data(dco_page()))
    write("torvik_identify", "other_drive_dco_aborted",
          SDC + u16(54) + u16(40) + b"\x04" + u16(100) + abort())
    write("torvik_identify", "no_lba48_frozen_unchecked",
          identify(lba48=False, sectors=0x0FFFFFF, frozen=True, checksum=False, w235=0xFFFF) + u16(600) + u16(9))
    write("torvik_identify", "zero", bytes(512))
    # sense and the ATA layer
    descriptor = bytes([0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0x40, 0x50])
    fixed = bytes([0xF0, 0, 0x01, 0x00, 0x50, 0x40, 0x00, 0x0A, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0x1D, 0, 0, 0, 0])
    legacy = bytes([0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x51, 0x40, 0x00, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56])
    write("torvik_sense", "descriptor", bytes([len(descriptor)]) + descriptor +
          b"\x01" + ck(lba=0xC24F00) + b"\x02" + STATUS_OK + b"\x03" + ck(count=0x8000, lba=0xFFFF) +
          b"\x00" + good_data(SDA) + b"\x04" + good_data(smart_data()) + b"\x05" + abort())
    write("torvik_sense", "fixed_sat", bytes([len(fixed)]) + fixed +
          b"\x01" + ck(form=1, lba=0x2CF400) + b"\x02" + ck(form=1) + b"\x03" + ck(form=2, lba=0xFFFF) +
          b"\x05" + abort(form=1) + b"\x00" + err(3))
    write("torvik_sense", "fixed_legacy", bytes([len(legacy)]) + legacy +
          b"\x01" + ck(form=3, lba=0xC24F00) + b"\x02" + ck(form=3) + b"\x05" + abort(form=3) +
          b"\x01" + raw_sense(fixed) + b"\x00" + host(2))
    write("torvik_sense", "wrapping_ring", b"\x00" + (b"\x05" + abort()) * 35)
    # SMART
    write("torvik_smart", "attributes", smart_data() + smart_thresholds() + u16(0x4163) + u16(0x7469) + b"\x00" +
          block(b"") + good_data(smart_thresholds()) + good_data(smart_data()))
    write("torvik_smart", "enable_then_short_test", smart_data() + smart_thresholds() + u16(0x4163) +
          u16(0x7468) + b"\x40" + block(b"yes\n") + good() + good_data(smart_data()) + good())
    write("torvik_smart", "extended_test_fails", smart_data(ext_min=0xFF) + smart_thresholds() + u16(0x4163) +
          u16(0x7469) + b"\x80" + block(b"") + good_data(smart_data(ext_min=0xFF)) + abort(form=1))
    # log decoders: table entry, pages read, pages
    entries = [0x01, 0x02, 0x03, 0x04, 0x06, 0x07, 0x09, 0x10, 0x11, 0xE0, 0xE1]
    pages = {0x01: error_log_page(3), 0x02: error_log_page(7) + error_log_page(2),
             0x03: error_log_page(6, extended=True) + error_log_page(0, extended=True),
             0x04: bytes(512), 0x06: selftest_page(), 0x07: selftest_page(True), 0x09: selective_page(),
             0x10: ncq_page(), 0x11: phy_page(), 0xE0: sct_status(), 0xE1: bytes(512)}
    for i, addr in enumerate(entries):
        data = pages[addr]
        write("torvik_logs", "log_%02x" % addr, bytes([i, len(data) // 512]) + data)
    write("torvik_logs", "error_index_beyond", bytes([1, 1]) + error_log_page(200))
    directory = log_directory({0x01: 1, 0x03: 2, 0x04: 8, 0x06: 1, 0x07: 1, 0x10: 1, 0x11: 1, 0xE0: 1, 0x80: 16})
    smart_dir = log_directory({0x01: 1, 0x02: 2, 0x06: 1, 0x09: 1})
    write("torvik_logs", "logs_command_all", b"\x80" + block(b"a\n\n0x11\n\nq\n") + u16(0x746B) + u16(0x7469) +
          good_data(directory) + good_data(smart_dir) + good_data(error_log_page(1)) +
          good_data(error_log_page(2)) + good_data(error_log_page(2)) +
          good_data(error_log_page(4, extended=True)) + good_data(error_log_page(0, extended=True)) +
          good_data(selftest_page()) + good_data(selftest_page(True)) + good_data(selective_page()) +
          good_data(ncq_page()) + good_data(phy_page()) + good_data(sct_status()) +
          good_data(directory) + good_data(smart_dir) + good_data(phy_page()) + good_data(directory))
    write("torvik_logs", "logs_command_bad_input", b"\x81" + block(b"0x1\n12345\nzz\n0xZZ\n\x00\n0x06\n") +
          u16(0x746B) + u16(0x7468) + good_data(directory) + abort())
    # AHCI
    write("torvik_ahci", "ahci_1_3_1", ahci_config() + ahci_regs() + u32(0x010601))
    write("torvik_ahci", "ahci_0_95_no_caps", ahci_config() + ahci_regs(cap=0, vs=0x0905) + u32(0x010185))
    # operator input
    args = b"\x00".join([b"-s", b"-d", b"0x1f", b"-dev", b"VT300A0001234", b"-ffu", b"/nonexistent", b"-x"])
    write("torvik_options", "options", block(args) + b"Yes\ny\nno\nyes\n0x11\nabcdef\na\nq\n")
    write("torvik_options", "numbers", block(b"\x00".join([b"-d", b"99999999999999999999", b"-d", b"1a"])) +
          b"\n\n\nno")
    write("torvik_options", "help_first", block(b"-h\x00-bogus") + b"yes")
    # the shell without drives
    write("torvik_shell", "session",
          "help\nlist\ndevscan\ncls\nfillb 0x1234 0xAA 7\ndmp\nfillinc\nfilldec\nfillrnd\ndmp\nids\n"
          "dev\ndev 0\nrd 0 1\nwp 0\nahci\nquit\n")
    write("torvik_shell", "odd_lines", "  \n,\nHELP\nhelp-me\nfillb 1e6 0x 0x1G -5\nffu fw-1.bin\n"
          "rd 4294967296 1\n" + "x" * 300 + "\nfillb\x00 1\r\nq!\n" + "f" * 70 + "\n")
    write("torvik_shell", "end_without_newline", "fillb 1 2 3\ndmp")
    # the shell with a bench drive
    write("torvik_shell_bench", "reports", "ids\nidc\ndco\nsa\nsmrs\nsmrdd\nid\ndmp\nlogs\na\n\n0x03\n\nq\n"
          "rdlog 0x11\nrdlog 0x06\nrdlog 0x80\ndmp\nquit\n")
    write("torvik_shell_bench", "sectors", "rd 0 8\ndmp\nfillb 0xA5A5\nwr 10 1\nwp 0\nno\nwp 0\nyes\nwr 10 2\n"
          "rd 10 2\nrd 3999999 5\nrd 4000000 1\nrd 0 65536\nwr 0 0\nwp 1\nquit\n")
    write("torvik_shell_bench", "selection_and_tests", "list\ndevscan\ndev 1\ndev 0\nsst\nyes\nest\nno\n"
          "cls\nahci\nsanitize\nno\nse\nno\nffu\nffuseg missing.bin\nquit\n")


def torvik_run_seeds():
    ids = DISCOVERY + good_data(SDA)
    runs = {
        "shell": (0, b"ids\nidc\ndco\nsa\nsmrs\nsmrdd\nid\ndmp\nrd 0 2\ndmp\nfillinc\nwp 0\nyes\nwr 100 2\n"
                     b"rdlog 0x11\nlogs\na\n\nq\ndev 1\nids\nsst\nse\nno\nsanitize\nno\nffu nothing\nquit\n",
                  DISCOVERY + good_data(dco_page()) + good_data(smart_thresholds()) + good_data(smart_data()) +
                  ck(lba=0xC24F00) + good_data(smart_data()) + good_data(b"\x11" * 1024) + good() + good() +
                  good_data(log_directory({0x11: 1})) + good_data(phy_page())),
        "devscan": (1, b"", DISCOVERY),
        "ids": (2, b"", ids),
        "ids_second": (3, b"", DISCOVERY + good_data(SDB)),
        "ids_by_serial": (5, b"", DISCOVERY + good_data(SDB)),
        "se_confirmed": (6, b"yes\n", ids + good() + good() + good()),
        "se_silent_fails": (7, b"", ids + good() + good() + abort() + good()),
        "sanitize": (8, b"yes\n", ids + STATUS_OK + STATUS_OK + ck(count=0x4000, lba=0x8000) +
                     ck(count=0x8000, lba=0xFFFF)),
        "sanitize_silent_fixed": (9, b"", ids + ck(form=1) + ck(form=1) + ck(form=1, lba=0xFFFF)),
        "trim_declined": (10, b"no\n", ids + good() * 3),
        "trim_silent": (11, b"", ids + good() * 200),
        "ffu": (12, b"", ids + good() + good_data(SDA)),
        "ffuseg": (13, b"", ids + good() + good_data(SDA)),
        "ffuseg_big": (14, b"", DISCOVERY + good_data(SDB) + good() * 4 + abort() + good() + good_data(SDB)),
        "help": (15, b"", b""),
        "garbage_identify": (2, b"", good_data(bytes(range(256)) * 2) + err(1) + ck() + good_data(SDA, resid=200)),
    }
    for name, (sel, stdin, answers) in runs.items():
        write("torvik_run", name, bytes([sel]) + block(stdin) + answers)


def wipexa_seeds():
    write("wipexa_sense", "descriptor", bytes([0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x01, 0x00,
                                               0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x40, 0x50]))
    write("wipexa_sense", "fixed_sat", bytes([0xF0, 0, 0x0B, 0x04, 0x51, 0x40, 0x01, 0x0A, 0x60, 0x11, 0x22,
                                              0x33, 0x00, 0x00, 0, 0, 0, 0]))
    write("wipexa_sense", "fixed_old_kernel", bytes([0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x51, 0x40, 0x01,
                                                     0x00, 0x00]))
    write("wipexa_sense", "illegal_request", bytes([0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00]))
    write("wipexa_sense", "short", bytes([0x72]))
    limit = u32(32767 * 512)
    dev = (limit +
           b"\x00" + good_data(SDA) +
           b"\x01" + good_data(identify(frozen=True, enabled=True)) +
           b"\x02" + good_data(bytes(8) + u64(500118192 | 0xC000000000000000) + bytes(496)) +
           b"\x03" + good_data(log_directory({0x04: 8, 0x30: 9})) +
           b"\x04" + ck(lba=0xC24F00) +
           b"\x05" + ck(count=0x8000, lba=0xFFFF) +
           b"\x06" + ck(lba=500118191) +
           b"\x07" + ck(form=1, lba=500118191))
    write("wipexa_device", "builders", dev)
    write("wipexa_device", "transfers", limit +
          b"\x08" + bytes([2, 0x04]) + u16(1) + good_data(bytes(1024), resid=512) +
          b"\x09" + bytes([8, 1]) + abort(form=1) +
          b"\x0a" + bytes([1, 0]) + good_data(bytes(512)) +
          b"\x0b" + bytes([2]) + u16(8) + u64(0) + u16(0xFFFF) + u64(1 << 40) + good() +
          b"\x0c" + SDA +
          b"\x0d" + bytes([0x12, 0, 0, 0, 96, 0] + [0] * 10) + u16(96) + bytes([32, 0, 6]) +
          good_data(b"\x00\x00\x06\x12" + b"ATA     " + b"x" * 84) +
          b"\x0d" + bytes([0x00] * 16) + u16(0) + bytes([32, 2, 6]) +
          raw_sense(bytes([0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x00])) +
          b"\x0e" + good_data(smart_data()) +
          b"\x0f" + bytes([1, 0]) + u16(0x0001) + good_data(bytes(512)) +
          b"\x10" + bytes([1, 3]) + u16(0) + ck(count=2) +
          b"\x11" + bytes([1, 30]) + bytes(14) + bytes([0x07, 4]) + ck(count=1))
    write("wipexa_device", "no_limit", u32(0) + b"\x00" + good_data(SDA) + b"\x04" + err())
    sysfs = [
        ("ata", 0, 8, b"0\n", b"500118192\n", b"32767\n", b"ATA     \n",
         b"/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /boot vfat rw 0 0\n", b"sdb", 0, b""),
        ("usb", 1, 32, b"0\n", b"250069680\n", b"120\n", b"JMicron \n", b"overlay / overlay rw 0 0\n",
         b"sr0", 0, good_data(SDA)),
        ("other", 2, 2, b"1\n", b"18446744073709551615\n", b"0x7fff\n", b"SEAGATE \n", b"", b"loop1", 1, b""),
    ]
    for name, layout, cap, rem, size, maxkb, vendor, mtab, extra, minor, answers in sysfs:
        write("wipexa_sysfs", name, bytes([layout, cap - 1]) + block(rem) + block(size) + block(maxkb) +
              block(vendor) + block(mtab) + block(extra) + bytes([minor]) + answers)
    write("wipexa_utils", "number", b"\x01\x00" + block(b"0x7FFFFFFF") + b"  VT300A0001234     ")
    write("wipexa_utils", "text", b"\x00\x01" + block(b"2147483648") + b"ATA")
    write("wipexa_utils", "swap", b"\x07\x03" + block(b"aVtnerlS DS M3 00   ") + b"\x50\x02\x5f\x3a\x1b\x2c\x3d\x4e")
    properties = (b"<update>\n<model>Vantrel SSD M3</model>\n<fwversion>M3A10200</fwversion>\n"
                  b"<dependency id=\"1\">M3A10100</dependency>\n<fwMode>3</fwMode>\n</update>\n")
    write("wipexa_front", "dialogue", b"\x01" + block(properties) +
          b"/dev/sda\nyes\nY\nABCDEFGHIJKLMNOPQRSTUVWXYZabcd01\nAB-D\n" + b"x" * 40 + b"\nN\n")
    write("wipexa_front", "open_tags", b"\x02" + block(b"<model>A<fwversion>B<dependency>C<dependency") +
          b"/DEV/SDB\r\nn\x00\n\xff\xfe\x1b[2J\n")
    xml = (b"\xef\xbb\xbf<?xml version='1.0'?>\n<!DOCTYPE update>\n<update>\n<!-- <model>OLD</model> -->\n"
           b"<model a=\"&amp;&#x41;\" b='2'>\n Vantrel SSD M3 \n</model><fwversion>\tM3A10200</fwversion>\n"
           b"<dependency><![CDATA[M3A<10100]]></dependency><dependency/><fwMode>&#51;</fwMode>\n"
           b"<x><y><z/></y></x></update>\n")
    write("wipexa_front", "xml_forms", b"\x03" + block(xml) + b"/dev/sda\nN\n")


def statistics_pages():
    pages = bytearray(8 * 512)
    for i in (0, 1, 4, 7):
        pages[512 * i:512 * i + 3] = u16(1) + bytes([i])
    pages[8:13] = bytes([4, 0, 1, 4, 7])
    for q in range(1, 7):
        pages[512 + 8 * q:512 + 8 * q + 8] = u64(q * 1000 | 0xC000000000000000)
    pages[512 * 4 + 8:512 * 4 + 16] = u64(3 | 0xC000000000000000)
    return bytes(pages)


def health_seeds():
    limit = u32(32767 * 512)
    mk = identify(model="Vantrel SSD M310 256GB", fw="M31A2050", w235=200)
    write("wipexa_health", "smart_and_self_test", b"\x01" + mk + limit +
          b"\x00" + good_data(smart_thresholds()) + good_data(smart_data()) + ck(lba=0xC24F00) +
          b"\x01" + good_data(smart_data()) +
          b"\x02\x01" + good_data(smart_data(ext_min=0xFF)) + good() +
          b"\x05" + ck(lba=0x2CF400) + good_data(smart_thresholds()) + good_data(smart_data()) +
          ck(lba=0x2CF400) +
          b"\x06" +
          b"\x07" + block(b"/fw/M3105ABL.bin") + good_data(mk))
    directory = log_directory({0x03: 2, 0x04: 8, 0x07: 1, 0x10: 1, 0x11: 1})
    write("wipexa_health", "log_pages", b"\x00" + mk + limit +
          b"\x03\x01\x00\x08\x00" + good_data(directory) + good_data(statistics_pages()) +
          b"\x03\x02\x00\x01\x00" + good_data(directory) + good_data(selftest_page(extended=True)) +
          b"\x03\x03\x00\x01\x00" + good_data(directory) + good_data(ncq_page()) +
          b"\x03\x04\x00\x01\x00" + good_data(directory) + good_data(phy_page()) +
          b"\x03\x00\x00\x04\x00" + good_data(directory) +
          good_data(error_log_page(7, extended=True) + error_log_page(7, extended=True)) +
          b"\x04" + good_data(directory))
    write("wipexa_health", "other_maker_refused", b"\x02" + identify(model="Orbis 860 EVO") + limit +
          b"\x03\x00\x00\x01\x01" + b"\x02\x00" + b"\x07" + block(b"x"))
def tcg_compacket(tsn, payload):
    """A TCG ComPacket on ComID 7FFEh with one data SubPacket, in a 512-byte block."""
    padded = (len(payload) + 3) & ~3
    be = lambda v: struct.pack(">I", v)
    head = (bytes(4) + b"\x7f\xfe" + bytes(10) + be(24 + 12 + padded) + be(tsn) + be(1 if tsn else 0) +
            bytes(12) + be(12 + padded) + bytes(8) + be(len(payload)))
    return (head + payload).ljust(512, b"\x00")


def tcg_seeds():
    sm = b"\xa8" + bytes(7) + b"\xff"
    status = b"\xf9\xf0\x00\x00\x00\xf1"
    sync = tcg_compacket(0, b"\xf8" + sm + b"\xa8" + bytes(6) + b"\xff\x03\xf0\x01\x82\x10\x01\xf1" + status)
    reset = b"\x7f\xfe" + bytes(5) + b"\x02" + bytes(3) + b"\x04" + bytes(4)
    level0 = (struct.pack(">I", 128) + b"\x00\x00\x00\x01" + bytes(40) +
              b"\x00\x01\x10\x0c\x11" + bytes(11) + b"\x00\x02\x10\x0c\x0f" + bytes(11) +
              b"\x00\x03\x10\x1c" + bytes(28) + b"\x02\x03\x10\x10\x7f\xfe\x00\x01" + bytes(12))
    end = tcg_compacket(0x1001, b"\xfa")
    activation = (b"\x06" + good() + good_data(reset) + good() + good_data(sync) +
                  good() + good_data(tcg_compacket(0x1001, b"\xf0\xf0\xf2\x06\x09\xf3\xf1\xf1" + status)) +
                  good() + good_data(tcg_compacket(0x1001, b"\xf0\xf0\xf2\x05\x01\xf3\xf1\xf1" + status)) +
                  good() + good_data(end))
    revert = (b"\x07" + good() + good_data(sync) + good() + good_data(tcg_compacket(0x1001, b"\xf0\xf1" + status)) +
              good() + good_data(tcg_compacket(0, b"")))
    write("wipexa_tcg", "activation_and_revert", b"\x01\x00" + activation + revert)
    write("wipexa_tcg", "discovery", b"\x01\x00" + b"\x00" + good_data(bytes(6) + b"\x00\x03\x00\x01\x02") +
          b"\x01" + good_data(level0) + b"\x02" + good_data(level0))
    refused = raw_sense(bytes([0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0xC0, 0, 14]))
    invalid_opcode = raw_sense(bytes([0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00]))
    write("wipexa_tcg", "security_protocol", b"\x00\x00" + b"\x00" + refused +
          good_data(bytes(6) + b"\x00\x03\x00\x01\x02") + activation)
    write("wipexa_tcg", "blocked", b"\x00\x00" + b"\x00" + refused + invalid_opcode + b"\x06\x07")


def smbios_table():
    """Types 0, 1, 4, 4 (a second socket) and 127, as firmware lays them out."""
    bios = bytes([0, 0x18]) + u16(0) + bytes([1, 2]) + u16(0xE800) + bytes([3, 0xFF]) + bytes(14) + \
        b"Orbis\x00 1.2.3\x0001/02/2025\x00\x00"
    system = bytes([1, 0x1B]) + u16(1) + bytes([1, 2, 3, 4]) + bytes(16) + bytes([6, 0, 0]) + \
        b"Orbis Computers\x00Bench 9000\x001.0\x00SN123\x00\x00"
    cpu = lambda handle, name: (bytes([4, 0x2A]) + u16(handle) + bytes([1, 3, 0xB3, 2]) + bytes(8) +
                                bytes([3]) + bytes(0x2A - 0x11) + b"CPU0\x00Intel\x00" + name + b"\x00\x00")
    end = bytes([127, 4]) + u16(0xFFFF) + b"\x00\x00"
    return bios + cpu(0x400, b"Core i7-9700") + system + cpu(0x401, b"Second socket") + end


def checksum(data, at):
    data = bytearray(data)
    data[at] = 0
    data[at] = (-sum(data)) & 0xFF
    return bytes(data)


def smbios2_entry(table_len, addr):
    dmi = checksum(b"_DMI_" + b"\x00" + u16(table_len) + u32(addr) + u16(5) + bytes([0x28]), 5)
    head = b"_SM_" + b"\x00" + bytes([0x1F, 2, 8]) + u16(0x100) + bytes(6)
    return checksum(head + dmi, 4)


def smbios3_entry(table_len, addr):
    return checksum(b"_SM3_" + b"\x00" + bytes([0x18, 3, 2, 0, 1, 0]) + u32(table_len) + u64(addr), 5)


def hostinfo_seeds():
    table = smbios_table()
    pci = bytearray(256)
    pci[0:4] = u32(0xA1028086)
    pci[0x24:0x28] = u32(0x000A0000)
    pci = bytes(pci)
    def seed(present, entry, at, efi, meminfo, lsb, suse, redhat, osrel, uname, cpus, version, cls, sizes):
        return (u16(present) + block(entry) + u16(at) + block(table) + block(efi) + block(meminfo) + block(lsb) +
                block(suse) + block(redhat) + block(osrel) + block(b"") + block(uname[0]) + block(uname[1]) +
                block(uname[2]) + u32(cpus) + block(version) + block(cls) + block(pci) + bytes(sizes))
    meminfo = b"MemTotal:       16318480 kB\nMemFree:         1234567 kB\n"
    # The 32-bit entry point in the BIOS area, the table below it; lsb-release.
    write("wipexa_hostinfo", "smbios2_devmem_lsb",
          seed(0x1C38, smbios2_entry(len(table), 0xE1000), 0x20, b"", meminfo,
               b"DISTRIB_ID=Debian\nDISTRIB_RELEASE=12\n", b"", b"", b"", (b"x86_64", b"bench", b"(none)"), 8,
               b"3.14\n", b"0x010601\n", [64, 64, 64, 64]))
    # The 64-bit entry point and the table in sysfs; SuSE-release.
    write("wipexa_hostinfo", "smbios3_sysfs_suse",
          seed(0x0053, smbios3_entry(len(table) + 100, 0xE1000), 0, b"", b"MemTotal: 4294967295 kB\n", b"",
               b"SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n", b"", b"",
               (b"i686", b"h", b""), 2, b"", b"0x010601\n", [10, 5, 3, 2]))
    # UEFI: the EFI system table names an entry point outside the BIOS area; redhat-release.
    write("wipexa_hostinfo", "efi_redhat",
          seed(0x1D9C, smbios2_entry(len(table), 0x801000), 0, b"ACPI20=0x7ff7e014\nSMBIOS=0x800000\n",
               b"MemFree: 1 kB\nMemTotal: 2048 kB\n", b"", b"",
               b"Red Hat Enterprise Linux Server release 7.9 (Maipo)\n",
               b'NAME="Debian GNU/Linux"\nVERSION_ID="12"\n', (b"aarch64", b"n" * 64, b"d" * 64), 0,
               b"", b"0x0c0330\n", [1, 1, 1, 1]))
    # A lone legacy entry point with wrong checksums, fixed by the target (flag 8000h).
    write("wipexa_hostinfo", "legacy_dmi_fixed",
          seed(0x8318, b"_DMI_" + b"\x00" + u16(len(table)) + u32(0xE1000) + u16(5) + b"\x21", 0x100, b"",
               b"MemTotal:\n", b"", b"", b"", b"NAME=Arch\n", (b"x86_64", b"", b""), 1, b"", b"", [0, 0, 0, 0]))


def sctp_status(error=0, marker=b"STAT"):
    sector = bytearray(512)
    sector[32:64] = bytes(range(0xC0, 0xE0))
    sector[64:68] = b"\x01\x02\x03\x04"
    sector[72:76] = marker
    sector[76] = error
    return bytes(sector)


def sctp_seeds():
    ok = good_data(sctp_status())
    zeros = bytes([0x01, 0x01])  # GOOD, data all zero
    frame = bytes(range(32)) + bytes([1])
    info = u32(4) + bytes(508)
    write("wipexa_sctp", "status_and_read", b"\x00" +
          b"\x00" + ok +
          b"\x01" + frame + u32(1024) + bytes([1 << 2]) + u16(16) + bytes([16]) + bytes(range(16)) +
          good() + good_data(bytes(range(256)) * 4) + ok +
          b"\x03" + u16(512) + u32(2048) + u16(7) + good() + good_data(info) + ok + good() +
          zeros + ok)
    write("wipexa_sctp", "errors", b"\x01" +
          b"\x00" + good_data(sctp_status(error=1)) +
          b"\x00" + good_data(sctp_status(marker=b"STAX")) +
          b"\x03" + u16(512) + u32(1024) + u16(7) + good() + good_data(u32(0xFFFFFFFF)) + ok +
          b"\x04" + u32(61441) + bytes([6, 0]) + u32(258) + good() + zeros + good_data(b"x") +
          ok +
          b"\x06" + bytes(range(1, 8)) + bytes([0, 3, 7]) + good() + abort())
    write("wipexa_sctp", "writes_and_claims", b"\x03" +
          b"\x05" + u32(700) + bytes([0, 1]) + u16(3) + u32(0x20000000) + bytes(700) + good() + good() + good() +
          ok +
          b"\x07" + b"\x01" + good() + err() +
          b"\x08" + bytes([16]) + b"ABCDEFGHIJKLMNOP" +
          b"\x02" + u32(512) + b"\x00" + zeros)


def diskuse_seeds():
    def seed(mtab, swaps, backing, devs, holder, size):
        return (block(mtab) + block(swaps) + block(backing) + b"".join(block(d) for d in devs) + block(holder) +
                u16(size))
    header = b"Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"
    write("wipexa_diskuse", "volumes_and_swap",
          seed(b"/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/dm-0 /mnt/data xfs rw 0 0\n",
               header + b"/dev/sdb1                               partition\t1024\t0\t-2\n", b"",
               [b"8:0\n", b"8:1\n", b"253:0\n"], b"md127", 256))
    write("wipexa_diskuse", "live_image",
          seed(b"overlay / overlay rw,lowerdir=/run/live/rootfs/filesystem.squashfs/,upperdir=/run/live/overlay/rw 0 0\n"
               b"/dev/loop0 /run/live/rootfs/filesystem.squashfs squashfs ro 0 0\ntmpfs /run/live/overlay tmpfs rw 0 0\n",
               header + b"/swapfile file 10 0 -3\n", b"/mnt/data/live.squashfs (deleted)\n",
               [b"8:x\n", b"8:1:2\n", b"99999999999:0\n"], b"..", 20))
    write("wipexa_diskuse", "overlay_on_itself",
          seed(b"overlay / overlay rw,lowerdir=" + b":".join([b"/"] * 8) + b",upperdir=/boot 0 0\n"
               b"overlay /boot overlay rw,lowerdir=/:/boot 0 0\n",
               b"", b"/\n", [b"", b"8:1", b"253:0"], b"dm-0", 1))
    # A stale /etc/mtab beside the kernel's table, with escaped names and lines of every shape.
    write("wipexa_diskuse", "stale_mtab_and_mountinfo",
          seed(b"/dev/sda1 / ext4 rw 0 0\n", header, b"", [b"8:0\n", b"8:1\n", b"253:0\n"], b"", 300) +
          block(b"21 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
                b"22 21 8:17 / /mnt/my\\040data rw shared:2 - ext4 /dev/sdb1 rw\n"
                b"23 21 253:0 /sub /srv rw - xfs /dev/mapper/vg-root rw\n"
                b"24 21 0:33 / /run/x rw - overlay overlay rw,lowerdir=/mnt/my\\040data,upperdir=/srv\n"
                b"25 21 8:1 / /a rw - ext4\n26 21 x / /b rw - ext4 /dev/sdb1 rw\n"))


def bench_seeds():
    with open(os.path.join(HERE, "..", "..", "drivesim", "host", "demo.bench")) as f:
        write("bench_file", "demo", f.read())
    write("bench_file", "faults", "clock = real\n[controller c]\nclass = ide\nports = 2\n[drive sda]\n"
          "controller = c\nsense = fixed-6.1\nidentify_word.217 = 1\nsecurity_password = x\n"
          "[drive sdb]\ncontroller = c\nplugged = 0\n[fault]\ndrive = sda\nopcode = 0xEC\nskip = 1\n"
          "times = 0\neffect = plug sdb sdc\n[fault]\neffect = ata 0x04 0x51\n")
    write("bench_file", "usb_raid", "[controller u]\nclass = usb\nbus = 3\n[controller r]\nclass = raid\n"
          "libata = yes\n[drive sdb]\ncontroller = u\nport = 4\nmax_hw_sectors_kb = 64\n[drive sda]\n"
          "controller = r\nkind = scsi\n")


if __name__ == "__main__":
    torvik_seeds()
    torvik_run_seeds()
    wipexa_seeds()
    health_seeds()
    tcg_seeds()
    hostinfo_seeds()
    sctp_seeds()
    diskuse_seeds()
    bench_seeds()
