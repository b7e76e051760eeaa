// Writes sort_traces.txt: for each input, the keys and the swaps sort.Sort makes on them.
// Run by hand with Go 1.19 (Debian golang-go): go run sort_traces.go > sort_traces.txt
package main

import (
	"bufio"
	"encoding/binary"
	"fmt"
	"hash/fnv"
	"math/rand"
	"os"
	"sort"
)

type traced struct {
	keys  []int
	swaps [][2]int
}

func (t *traced) Len() int           { return len(t.keys) }
func (t *traced) Less(i, j int) bool { return t.keys[i] < t.keys[j] }
func (t *traced) Swap(i, j int) {
	t.keys[i], t.keys[j] = t.keys[j], t.keys[i]
	t.swaps = append(t.swaps, [2]int{i, j})
}

func emit(w *bufio.Writer, name string, keys []int) {
	fmt.Fprintf(w, "case %s %d\nkeys", name, len(keys))
	for _, k := range keys {
		fmt.Fprintf(w, " %d", k)
	}
	fmt.Fprintln(w)
	t := &traced{keys: append([]int(nil), keys...)}
	sort.Sort(t)
	h := fnv.New64a()
	var b [16]byte
	for _, s := range t.swaps {
		binary.LittleEndian.PutUint64(b[:8], uint64(s[0]))
		binary.LittleEndian.PutUint64(b[8:], uint64(s[1]))
		h.Write(b[:])
	}
	fmt.Fprintf(w, "swaps %d %016x\n", len(t.swaps), h.Sum64())
	if len(t.swaps) <= 400 {
		fmt.Fprint(w, "trace")
		for _, s := range t.swaps {
			fmt.Fprintf(w, " %d,%d", s[0], s[1])
		}
		fmt.Fprintln(w)
	}
}

func main() {
	w := bufio.NewWriter(os.Stdout)
	defer w.Flush()
	r := rand.New(rand.NewSource(1))
	seq := func(n int, f func(i int) int) []int {
		k := make([]int, n)
		for i := range k {
			k[i] = f(i)
		}
		return k
	}
	emit(w, "empty", nil)
	emit(w, "one", []int{7})
	emit(w, "random12", r.Perm(12))
	emit(w, "random13", r.Perm(13))
	emit(w, "decreasing50", seq(50, func(i int) int { return 50 - i }))
	emit(w, "equal10000", seq(10000, func(int) int { return r.Intn(16) }))
	emit(w, "random10000", r.Perm(10000))
	emit(w, "sawtooth3000", seq(3000, func(i int) int { return i % 61 }))
	emit(w, "organ2001", seq(2001, func(i int) int {
		if i < 1000 {
			return i
		}
		return 2000 - i
	}))
	nearly := seq(1000, func(i int) int { return i })
	nearly[10], nearly[500] = nearly[500], nearly[10]
	nearly[900], nearly[901] = nearly[901], nearly[900]
	emit(w, "nearly1000", nearly)
	emit(w, "steps5000", seq(5000, func(i int) int { return (5000 - i) / 3 }))
}
