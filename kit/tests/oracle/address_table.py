# Reads address texts, one a line, and prints per line the 16 address bytes as upper-case hex
# (IPv4 as its IPv4-mapped form) and, for IPv6, the compressed text; "none" where ipaddress
# refuses the text.
import ipaddress
import sys

for line in sys.stdin:
    text = line.rstrip("\n")
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        print("none none")
        continue
    if address.version == 4:
        print(("00" * 10 + "FFFF" + address.packed.hex()).upper(), "none")
    else:
        print(address.packed.hex().upper(), address.compressed if address.ipv4_mapped is None else "none")
