// Writes net_vectors.txt: for each literal, what net/netip makes of it, one line each as
// "addr|prefix\t<literal>\t<canonical text or error text>".
// Run by hand with Go 1.19 (Debian golang-go): go run net_vectors.go > net_vectors.txt
package main

import (
	"fmt"
	"net/netip"
)

func main() {
	addrs := []string{
		"", "1.2.3.4", "0.0.0.0", "255.255.255.255", "01.2.3.4", "1.2.3", "1.2.3.4.5", "1..2.3",
		".1.2.3", "1.2.3.", "256.1.1.1", "1.2.3.4%en0", "1.2.3.x", "%en0", "abc", "fe80::1%en0",
		"fe80::1%", "1::2::3", "1:2:3:4:5:6:7::8", "1:2:3:4:5:6:7:8:9", "12345::1", "::1.2.3.4",
		"::ffff:1.2.3.4", "::", "::%eth0", "1:2:3:4:5:6:7:8", "2001:db8:0:0:1:0:0:1",
		"0:0:0:0:0:0:0:0", "0:0:0:0:0:0:0:1", "1:0:0:0:0:0:0:0", "2001:db8:0:1:1:1:1:1",
		"::ffff:192.0.2.1", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4",
		"1:2:", "1:2:3", "1:2::3:", ":1:2", "1:g::", "FE80::ABCD", "1::2:3:4:5:6:7:8",
		"::1:2:3:4:5:6:7", "1:2:3:4:5:6:7::", "fe80::0001", ":", ":::", "1.2.3.4:5",
		"1:2:3:4:5:6:7:8%zone",
	}
	for _, s := range addrs {
		a, err := netip.ParseAddr(s)
		if err != nil {
			fmt.Printf("addr\t%s\t%s\n", s, err)
		} else {
			fmt.Printf("addr\t%s\t%s\n", s, a)
		}
	}
	prefixes := []string{
		"10.0.0.0/8", "10.0.0.0/08", "10.0.0.0/+8", "10.0.0.0/33", "10.0.0.0", "fe80::%en0/64",
		"10.0.0.0/0", "::/0", "::/128", "::/129", "10.0.0.0/", "1.2.3/8", "1/2/3", "10.0.0.0/x",
		"2001:db8::/32", "10.0.0.0/-1", "10.0.0.0/99999999999999999999",
	}
	for _, s := range prefixes {
		p, err := netip.ParsePrefix(s)
		if err != nil {
			fmt.Printf("prefix\t%s\t%s\n", s, err)
		} else {
			fmt.Printf("prefix\t%s\t%s\n", s, p)
		}
	}
}
