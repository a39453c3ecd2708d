#!/usr/bin/env python3
"""Writes the seeds of the machine-side fuzz targets from the machines' facts: each seed is a
selector (and for some targets a choice byte) followed by the machine's answers, each a length
byte and its bytes (0xFF: the rest of the input). Run from anywhere; rewrites seeds/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
REST = 0xFF


def answers(*pieces):
    out = b""
    for piece in pieces:
        if len(piece) >= REST:
            out += bytes([REST]) + piece
        else:
            out += bytes([len(piece)]) + piece
    return out


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def counted(body):
    """A second-generation cutter reply: its count byte, then the bytes it counts."""
    return bytes([len(body)]) + body


# Second-generation cutter: selector, choice, answers.
write("fuzz_brask_reply", "version", b"\x00\x00" + answers(counted(b"\x00\x05\x00\x02\x00\x03")))
write("fuzz_brask_reply", "command_reply", b"\x01\x00" + answers(counted(b"\x12\x00\x00\x00")))
write("fuzz_brask_reply", "status_reply", b"\x01\x11" + answers(counted(bytes([0x02]) + b"\x02" + bytes(13))))
write("fuzz_brask_reply", "zero_reply", b"\x01\x00" + answers(bytes(5)))
write("fuzz_brask_reply", "reported", b"\x02\x02" + answers(counted(b"\x14\x00\x00\x00")))
write("fuzz_brask_reply", "cut_accepted", b"\x03\x00" + answers(counted(b"\x00\x00\x00\x00")))
write("fuzz_brask_reply", "handshake", b"\x04\x00" + answers(counted(bytes(range(1, 17))), counted(b"\x04\x00\x00\x00"),
                                                          counted(bytes(range(48)))))
write("fuzz_brask_reply", "secure_envelope", b"\x81\x00" + answers(counted(bytes(range(16)))))


def wandra_packet(first, payload=b""):
    return (bytes([first]) + payload + bytes(64))[:64]


def data_packet(offset, payload, more):
    first = 0x40 | (len(payload) + 4) | (0x80 if more else 0)
    return wandra_packet(first, struct.pack("<I", offset) + payload)


header = b'"design.svg",12,'
get_stream = (data_packet(0, header + b"abcd", True) + data_packet(len(header) + 4, b"efgh", True) +
              data_packet(len(header) + 8, b"ijkl", False))

# Handheld designer: selector, answers (bit 0x80 of the selector: CTR-framed).
write("fuzz_wandra_reply", "passthrough", b"\x00" + answers(wandra_packet(0x02, b"ok")))
write("fuzz_wandra_reply", "continuation", b"\x00" + answers(wandra_packet(0x85, b"first") + wandra_packet(0x04, b"last")))
write("fuzz_wandra_reply", "open_parser", b"\x01" + answers(wandra_packet(0x03, b"191"), wandra_packet(0x02, b"ok")))
write("fuzz_wandra_reply", "get", b"\x02" + answers(get_stream, wandra_packet(0x04, b"open")))
write("fuzz_wandra_reply", "get_error", b"\x02" + answers(wandra_packet(0x05, b"error")))
write("fuzz_wandra_reply", "file_get_packets", b"\x03" + get_stream)
write("fuzz_wandra_reply", "secure_passthrough",
      b"\x80" + answers(struct.pack("<II", 0, 64) + wandra_packet(0x02, b"ok")))


def mirava_message(code, payload=b""):
    return struct.pack("<II", code, len(payload)) + payload


status_ready = mirava_message(48, struct.pack("<iI", 0, 1))

# Print-and-cut machine: selector, choice, answers (bit 0x80 of the selector: CTR-framed).
write("fuzz_mirava_reply", "command", b"\x00\x00" + answers(mirava_message(1, b"done")))
write("fuzz_mirava_reply", "reported", b"\x01\x05" + answers(mirava_message(24, struct.pack("<I", 1))))
write("fuzz_mirava_reply", "version", b"\x02\x00" + answers(mirava_message(15, struct.pack("<I", 0) + b"V2.10\0")))
write("fuzz_mirava_reply", "cut_ready", b"\x03\x00" + answers(status_ready))
write("fuzz_mirava_reply", "cut_zero", b"\x03\x00" + answers(bytes(16), status_ready))
write("fuzz_mirava_reply", "parser", b"\x04\x00" + answers(wandra_packet(0x02, b"ok"), wandra_packet(0x05, b"hello")))
write("fuzz_mirava_reply", "secure_command", b"\x80\x00" + answers(mirava_message(1, b"done")))
write("fuzz_mirava_reply", "fitting_read", b"\x06\x83" + answers(mirava_message(1, b"fits")))

# Device handshake: variant bit, answers to each write (the zero blocks, then the IV).
iv = bytes(range(1, 17))
write("fuzz_device_handshake", "print_and_cut", b"\x00" + answers(b"", bytes(16), b"", iv))
write("fuzz_device_handshake", "print_and_cut_busy", b"\x00" + answers(b"\x01" * 16, bytes(16), b"", bytes(3) + iv))
write("fuzz_device_handshake", "handheld", b"\x01" + answers(b"", bytes(16), b"", iv))

# HID packets: bit 0 of the selector picks the handheld designer (1) or the print-and-cut unit (0),
# (selector >> 1) % 3 the operation: a command word, the parser's opening, a file get.
for machine, name in ((0, "printcut"), (1, "handheld")):
    write("fuzz_hid_packets", name + "_answer", bytes([machine]) + answers(wandra_packet(0x02, b"ok")))
    write("fuzz_hid_packets", name + "_parser", bytes([machine | 2]) + answers(wandra_packet(0x03, b"191")))
    write("fuzz_hid_packets", name + "_get", bytes([machine | 4]) + answers(get_stream))
    write("fuzz_hid_packets", name + "_get_error", bytes([machine | 4]) + answers(wandra_packet(0x05, b"error")))

# Network control dialogue: the machine's answers to "*status", "*version", "*serial" (and to the
# commands of a control connection opened again after the machine ended one).
write("fuzz_mirava_wifi_status", "idle", answers(b"#idle", b"#3.1.4", b"#SN0042"))
write("fuzz_mirava_wifi_status", "idle_among_text", answers(b"ok #idle\r\n", b"#V2.10\0junk", b"#SN0042"))
write("fuzz_mirava_wifi_status", "busy", answers(b"#busy"))
write("fuzz_mirava_wifi_status", "silent_after_status", answers(b"#idle", b"", b"#3.1.4", b"#SN0042"))
write("fuzz_mirava_wifi_status", "long_status", answers(b"#" + b"x" * 150 + b"#idle", b"#3.1.4", b"#SN0042"))
