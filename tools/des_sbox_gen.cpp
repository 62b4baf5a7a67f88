// Derives bitsliced gate circuits for the eight DES S-boxes from the FIPS
// 46-3 tables and writes them as a header, already in the repository's
// clang-format layout.  Two gate sets:
//   and/or/xor/andnot (plus not): two-input gates, for AVX2;
//   ternary: any function of three inputs as one gate (vpternlog), for AVX-512.
//
// Method: each output bit, as a truth table over the six input bits, is
// split recursively on one variable at a time (Shannon, positive and
// negative Davio, and the cases where a cofactor is constant or the two are
// complements); the ternary set also takes any function of three variables
// in one gate and splits on two variables when the four cofactors are one
// function up to constants and complements.  The cheapest split (counted as
// a tree, memoised by truth table, nodes already built count nothing) is
// built with every node shared by truth table across the four outputs.  Many
// randomised orders (of the outputs and of the variables tried) are run and
// the smallest circuit kept.  Every circuit is then simulated on all 64
// inputs and compared with the table before anything is written.
//
//   des_sbox_gen OUT.h         write the header
//   des_sbox_gen --check IN.h  exit 1 unless IN.h is what would be written
#include "internal/des_tables.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using TT = std::uint64_t; // truth table over the 64 inputs; bit j: input j

constexpr TT kOnes = ~TT{0};

// Input j has S-box input bit b(m+1) at bit m of j, as in the SPtrans tables.
constexpr TT var_tt(int m)
{
    TT t = 0;
    for (int j = 0; j < 64; ++j)
        if ((j >> m) & 1)
            t |= TT{1} << j;
    return t;
}

constexpr TT kVar[6] = {var_tt(0), var_tt(1), var_tt(2), var_tt(3), var_tt(4), var_tt(5)};

TT cof(TT f, int m, int value)
{
    const TT v = kVar[m];
    const int s = 1 << m;
    if (value == 0) {
        const TT lo = f & ~v;
        return lo | (lo << s);
    }
    const TT hi = f & v;
    return hi | (hi >> s);
}

bool depends(TT f, int m) { return cof(f, m, 0) != cof(f, m, 1); }

// Output bit q (0: most significant) of S-box g.
TT sbox_tt(int g, int q)
{
    TT t = 0;
    for (int j = 0; j < 64; ++j) {
        const int b1 = j & 1, b2 = (j >> 1) & 1, b3 = (j >> 2) & 1;
        const int b4 = (j >> 3) & 1, b5 = (j >> 4) & 1, b6 = (j >> 5) & 1;
        const int v = qxsso::detail::fips_sbox[g][2 * b1 + b6][8 * b2 + 4 * b3 + 2 * b4 + b5];
        if ((v >> (3 - q)) & 1)
            t |= TT{1} << j;
    }
    return t;
}

// Small deterministic generator, the same on every standard library.
struct Rng {
    std::uint64_t s;
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 32);
    }
    template <typename T>
    void shuffle(T *p, int n)
    {
        for (int i = n - 1; i > 0; --i) {
            const int k = static_cast<int>(next() % static_cast<std::uint32_t>(i + 1));
            const T t = p[i];
            p[i] = p[k];
            p[k] = t;
        }
    }
};

enum class Op { var, and_, or_, xor_, andn, not_, tern };

struct Node {
    Op op;
    int a, b, c;      // operand nodes (var: the variable)
    std::uint8_t imm; // ternary truth table
    TT tt;
};

// The immediate of a ternary gate over operands with truth tables a, b, c
// that gives f (index (a << 2) | (b << 1) | c, as vpternlog reads it).
bool tern_imm(TT a, TT b, TT c, TT f, std::uint8_t &imm)
{
    int seen = 0;
    imm = 0;
    for (int j = 0; j < 64; ++j) {
        const int idx =
            static_cast<int>(((a >> j) & 1) << 2 | ((b >> j) & 1) << 1 | ((c >> j) & 1));
        const int bit = static_cast<int>((f >> j) & 1);
        if ((seen >> idx) & 1) {
            if (((imm >> idx) & 1) != bit)
                return false;
        } else {
            seen |= 1 << idx;
            imm = static_cast<std::uint8_t>(imm | bit << idx);
        }
    }
    return true;
}

TT tern_eval(std::uint8_t imm, TT a, TT b, TT c)
{
    TT r = 0;
    for (int idx = 0; idx < 8; ++idx)
        if ((imm >> idx) & 1)
            r |= ((idx & 4) ? a : ~a) & ((idx & 2) ? b : ~b) & ((idx & 1) ? c : ~c);
    return r;
}

enum class Kind {
    avail,     // built already (or its complement, ternary)
    not_avail, // complement built already (two-input set)
    leaf3,     // ternary over the support (at most three variables)
    and_v,     // v & f1
    andn_v,    // ~v & f0
    or_v,      // v | f0
    xor_v,     // v ^ f0
    davio_p,   // f0 ^ (v & d)
    davio_n,   // f1 ^ (~v & d)
    mux,       // v ? f1 : f0
    tern_v,    // T(v, g, h)
    tern_vw,   // T(v, w, g)
};

struct Choice {
    int cost;
    Kind kind;
    int v, w;
    TT g, h;
};

class Generator {
public:
    explicit Generator(bool ternary, Rng &rng) : ternary_(ternary), rng_(rng)
    {
        for (int m = 0; m < 6; ++m)
            add({Op::var, m, -1, -1, 0, var_tt(m)});
        for (int m = 0; m < 6; ++m)
            var_order_[m] = m;
    }

    // Builds output f and returns its node.
    int build_output(TT f)
    {
        memo_.clear();
        rng_.shuffle(var_order_, 6);
        cost(f);
        return build(f);
    }

    const std::vector<Node> &nodes() const { return nodes_; }

private:
    bool ternary_;
    Rng &rng_;
    int var_order_[6];
    std::vector<Node> nodes_;
    std::unordered_map<TT, int> by_tt_;
    std::unordered_map<TT, Choice> memo_;

    int add(const Node &n)
    {
        const auto it = by_tt_.find(n.tt);
        if (it != by_tt_.end())
            return it->second;
        nodes_.push_back(n);
        by_tt_[n.tt] = static_cast<int>(nodes_.size()) - 1;
        return static_cast<int>(nodes_.size()) - 1;
    }

    bool built(TT f) const { return by_tt_.count(f) != 0; }

    static void take(Choice &best, const Choice &c)
    {
        if (c.cost < best.cost)
            best = c;
    }

    int cost(TT f)
    {
        const auto it = memo_.find(f);
        if (it != memo_.end())
            return it->second.cost;
        Choice best{1 << 20, Kind::avail, -1, -1, 0, 0};
        if (f == 0 || f == kOnes) {
            // Never needed as an operand: the splits handle constant cofactors.
        } else if (built(f) || (ternary_ && built(~f))) {
            best = {0, Kind::avail, -1, -1, 0, 0};
        } else if (!ternary_ && built(~f)) {
            best = {1, Kind::not_avail, -1, -1, 0, 0};
        } else {
            int support[6], ns = 0;
            for (int i = 0; i < 6; ++i)
                if (depends(f, var_order_[i]))
                    support[ns++] = var_order_[i];
            if (ternary_ && ns <= 3) {
                best = {1, Kind::leaf3, -1, -1, 0, 0};
            } else {
                for (int i = 0; i < ns; ++i)
                    split(f, support[i], best);
                if (ternary_)
                    for (int i = 0; i < ns; ++i)
                        for (int k = i + 1; k < ns; ++k)
                            split_pair(f, support[i], support[k], best);
            }
        }
        memo_[f] = best;
        return best.cost;
    }

    void split(TT f, int v, Choice &best)
    {
        const TT f0 = cof(f, v, 0), f1 = cof(f, v, 1), d = f0 ^ f1;
        if (ternary_) {
            take(best, {1 + cost(f0) + cost(f1), Kind::tern_v, v, -1, f0, f1});
            take(best, {1 + cost(f0) + cost(d), Kind::tern_v, v, -1, f0, d});
            take(best, {1 + cost(f1) + cost(d), Kind::tern_v, v, -1, f1, d});
            // One cofactor constant, or the two complements: f = T(v, g, g).
            std::uint8_t imm = 0;
            for (TT g : {f0, f1})
                if (g != 0 && g != kOnes && tern_imm(var_tt(v), g, g, f, imm))
                    take(best, {1 + cost(g), Kind::tern_v, v, -1, g, g});
            return;
        }
        if (f0 == 0)
            take(best, {1 + cost(f1), Kind::and_v, v, -1, f1, 0});
        if (f1 == 0)
            take(best, {1 + cost(f0), Kind::andn_v, v, -1, f0, 0});
        if (f1 == kOnes)
            take(best, {1 + cost(f0), Kind::or_v, v, -1, f0, 0});
        if (d == kOnes)
            take(best, {1 + cost(f0), Kind::xor_v, v, -1, f0, 0});
        take(best, {2 + cost(f0) + cost(d), Kind::davio_p, v, -1, f0, d});
        take(best, {2 + cost(f1) + cost(d), Kind::davio_n, v, -1, f1, d});
        take(best, {3 + cost(f0) + cost(f1), Kind::mux, v, -1, f0, f1});
    }

    // f = T(v, w, g) when every cofactor over (v, w) is 0, 1, g or ~g.
    void split_pair(TT f, int v, int w, Choice &best)
    {
        TT g = 0;
        bool have = false;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                const TT c = cof(cof(f, v, a), w, b);
                if (c == 0 || c == kOnes)
                    continue;
                if (!have) {
                    g = c;
                    have = true;
                } else if (c != g && c != ~g) {
                    return;
                }
            }
        if (have)
            take(best, {1 + cost(g), Kind::tern_vw, v, w, g, 0});
    }

    int gate(Op op, int a, int b)
    {
        const TT x = nodes_[a].tt, y = b < 0 ? 0 : nodes_[b].tt;
        TT t = 0;
        switch (op) {
        case Op::and_: t = x & y; break;
        case Op::or_: t = x | y; break;
        case Op::xor_: t = x ^ y; break;
        case Op::andn: t = ~x & y; break;
        case Op::not_: t = ~x; break;
        default: break;
        }
        return add({op, a, b, -1, 0, t});
    }

    int tern(int a, int b, int c, TT f)
    {
        std::uint8_t imm = 0;
        if (!tern_imm(nodes_[a].tt, nodes_[b].tt, nodes_[c].tt, f, imm)) {
            std::fprintf(stderr, "des_sbox_gen: no ternary gate for a split\n");
            std::exit(2);
        }
        return add({Op::tern, a, b, c, imm, f});
    }

    int build(TT f)
    {
        if (built(f))
            return by_tt_[f];
        if (ternary_ && built(~f))
            return by_tt_[~f];
        cost(f);
        const Choice c = memo_[f];
        switch (c.kind) {
        case Kind::avail: return by_tt_[f];
        case Kind::not_avail: return gate(Op::not_, by_tt_[~f], -1);
        case Kind::leaf3: {
            int s[3], ns = 0;
            for (int m = 0; m < 6; ++m)
                if (depends(f, m))
                    s[ns++] = m;
            while (ns < 3)
                s[ns++] = s[0];
            return tern(s[0], s[1], s[2], f);
        }
        case Kind::and_v: return gate(Op::and_, c.v, build(c.g));
        case Kind::andn_v: return gate(Op::andn, c.v, build(c.g));
        case Kind::or_v: return gate(Op::or_, c.v, build(c.g));
        case Kind::xor_v: return gate(Op::xor_, c.v, build(c.g));
        case Kind::davio_p: {
            const int g = build(c.g);
            return gate(Op::xor_, g, gate(Op::and_, c.v, build(c.h)));
        }
        case Kind::davio_n: {
            const int g = build(c.g);
            return gate(Op::xor_, g, gate(Op::andn, c.v, build(c.h)));
        }
        case Kind::mux: {
            const int g0 = build(c.g);
            const int hi = gate(Op::and_, c.v, build(c.h));
            return gate(Op::or_, hi, gate(Op::andn, c.v, g0));
        }
        case Kind::tern_v: {
            const int g = build(c.g);
            return tern(c.v, g, build(c.h), f);
        }
        case Kind::tern_vw: return tern(c.v, c.w, build(c.g), f);
        }
        return -1;
    }
};

struct Circuit {
    std::vector<Node> nodes;
    int out[4];
    int gates() const { return static_cast<int>(nodes.size()) - 6; }
};

// Drops the nodes no output reaches (a split whose result turned out to be
// built already leaves its operands behind) and renumbers the rest.
void prune(Circuit &c)
{
    std::vector<bool> live(c.nodes.size(), false);
    for (int q = 0; q < 4; ++q)
        live[c.out[q]] = true;
    for (std::size_t i = c.nodes.size(); i-- > 6;) {
        const Node &n = c.nodes[i];
        if (!live[i])
            continue;
        for (int x : {n.a, n.b, n.c})
            if (x >= 0)
                live[x] = true;
    }
    std::vector<int> renum(c.nodes.size(), -1);
    std::vector<Node> kept;
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        if (i >= 6 && !live[i])
            continue;
        Node n = c.nodes[i];
        if (n.op != Op::var)
            for (int *x : {&n.a, &n.b, &n.c})
                if (*x >= 0)
                    *x = renum[*x];
        renum[i] = static_cast<int>(kept.size());
        kept.push_back(n);
    }
    for (int q = 0; q < 4; ++q)
        c.out[q] = renum[c.out[q]];
    c.nodes = kept;
}

// vpternlog overwrites its first operand: put first an operand that no
// later gate reads, so that the compiler needs no copy to keep it.
void order_operands(Circuit &c)
{
    const int n = static_cast<int>(c.nodes.size());
    std::vector<int> last(c.nodes.size(), -1);
    for (int i = 6; i < n; ++i)
        for (int x : {c.nodes[i].a, c.nodes[i].b, c.nodes[i].c})
            if (x >= 0)
                last[x] = i;
    for (int q = 0; q < 4; ++q)
        last[c.out[q]] = n;
    for (int i = 6; i < n; ++i) {
        Node &g = c.nodes[i];
        if (g.op != Op::tern || last[g.a] == i)
            continue;
        int *other = last[g.b] == i ? &g.b : last[g.c] == i ? &g.c : nullptr;
        if (other == nullptr)
            continue;
        const int t = g.a;
        g.a = *other;
        *other = t;
        tern_imm(c.nodes[g.a].tt, c.nodes[g.b].tt, c.nodes[g.c].tt, g.tt, g.imm);
    }
}

Circuit best_circuit(int box, bool ternary, int trials)
{
    Rng rng{0x9e3779b97f4a7c15ull ^ static_cast<std::uint64_t>(box * 2 + ternary)};
    Circuit best;
    for (int t = 0; t < trials; ++t) {
        Generator gen(ternary, rng);
        int order[4] = {0, 1, 2, 3};
        rng.shuffle(order, 4);
        Circuit c;
        for (int q : order)
            c.out[q] = gen.build_output(sbox_tt(box, q));
        c.nodes = gen.nodes();
        prune(c);
        if (ternary)
            order_operands(c);
        if (t == 0 || c.gates() < best.gates())
            best = c;
    }
    return best;
}

// Simulates the circuit on all 64 inputs at once and compares every output
// bit with the table.
bool check(const Circuit &c, int box)
{
    std::vector<TT> v(c.nodes.size());
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        const Node &n = c.nodes[i];
        switch (n.op) {
        case Op::var: v[i] = var_tt(n.a); break;
        case Op::and_: v[i] = v[n.a] & v[n.b]; break;
        case Op::or_: v[i] = v[n.a] | v[n.b]; break;
        case Op::xor_: v[i] = v[n.a] ^ v[n.b]; break;
        case Op::andn: v[i] = ~v[n.a] & v[n.b]; break;
        case Op::not_: v[i] = ~v[n.a]; break;
        case Op::tern: v[i] = tern_eval(n.imm, v[n.a], v[n.b], v[n.c]); break;
        }
    }
    for (int q = 0; q < 4; ++q) {
        const TT want = sbox_tt(box, q), got = v[c.out[q]];
        if (got != want && !(c.nodes[c.out[q]].op == Op::tern && got == ~want))
            return false;
    }
    return true;
}

// Node names as written: x0..x5 for the inputs, tN for gates.  Streamed
// piece by piece (g++ 12 at -O3 sees false overlaps in string concatenation).
struct Name {
    int i;
};

std::ostream &operator<<(std::ostream &o, Name n) { return o << (n.i < 6 ? 'x' : 't') << n.i; }

struct Imm {
    std::uint8_t v;
};

std::ostream &operator<<(std::ostream &o, Imm m)
{
    const char *digits = "0123456789abcdef";
    return o << "0x" << digits[m.v >> 4] << digits[m.v & 15];
}

void emit(std::ostringstream &o, const Circuit &c, int box, bool ternary)
{
    o << "\n// S" << box + 1 << ": " << c.gates() << " gates.\n";
    o << "template <typename Ops, typename V>\n";
    o << "QXSSO_SBOX_INLINE void " << (ternary ? "tern_s" : "gate_s") << box + 1
      << "(V x0, V x1, V x2, V x3, V x4, V x5, V &y0, V &y1, V &y2,\n"
         "                               V &y3) noexcept\n{\n";
    for (std::size_t i = 6; i < c.nodes.size(); ++i) {
        const Node &n = c.nodes[i];
        o << "    const V " << Name{static_cast<int>(i)} << " = ";
        switch (n.op) {
        case Op::and_: o << "Ops::and_(" << Name{n.a} << ", " << Name{n.b} << ")"; break;
        case Op::or_: o << "Ops::or_(" << Name{n.a} << ", " << Name{n.b} << ")"; break;
        case Op::xor_: o << "Ops::xor_(" << Name{n.a} << ", " << Name{n.b} << ")"; break;
        case Op::andn: o << "Ops::andn(" << Name{n.a} << ", " << Name{n.b} << ")"; break;
        case Op::not_: o << "Ops::not_(" << Name{n.a} << ")"; break;
        case Op::tern:
            o << "Ops::template tern<" << Imm{n.imm} << ">(" << Name{n.a} << ", " << Name{n.b}
              << ", " << Name{n.c} << ")";
            break;
        default: break;
        }
        o << ";\n";
    }
    for (int q = 0; q < 4; ++q) {
        const Name t{c.out[q]};
        // A ternary output may be built complemented: XOR its complement in.
        if (c.nodes[c.out[q]].tt != sbox_tt(box, q))
            o << "    y" << q << " = Ops::template tern<0xc3>(y" << q << ", " << t << ", " << t
              << ");\n";
        else
            o << "    y" << q << " = Ops::xor_(y" << q << ", " << t << ");\n";
    }
    o << "}\n";
}

std::string generate(bool &ok)
{
    std::ostringstream o;
    o << "// Generated by tools/des_sbox_gen.cpp from the FIPS 46-3 S-boxes; do not edit.\n"
         "//\n"
         "// Bitsliced DES S-boxes: gate_sN for and/or/xor/andnot (and not) gates, tern_sN\n"
         "// with any three-input function as one gate.  x0..x5 are the box's input bits\n"
         "// b1..b6, y0..y3 its output bits (most significant first); each output is\n"
         "// XORed into its y.  Ops provides and_, or_, xor_, andn (~a & b), not_ and\n"
         "// tern<imm>(a, b, c), bit (a << 2 | b << 1 | c) of imm as vpternlog reads it.\n"
         "#pragma once\n\n"
         "#define QXSSO_SBOX_INLINE [[gnu::always_inline]] inline\n\n"
         "namespace qxsso::detail::des_circuits {\n";
    int total[2] = {0, 0};
    ok = true;
    for (int ternary = 0; ternary < 2; ++ternary)
        for (int box = 0; box < 8; ++box) {
            const Circuit c = best_circuit(box, ternary != 0, 60);
            if (!check(c, box)) {
                std::fprintf(stderr, "des_sbox_gen: S%d circuit disagrees with the table\n",
                             box + 1);
                ok = false;
            }
            total[ternary] += c.gates();
            emit(o, c, box, ternary != 0);
        }
    // One entry per gate set that takes the box as a template argument.
    for (const char *set : {"gate", "tern"}) {
        o << "\n// S-box Box + 1 of the " << set << "_s circuits.\n";
        o << "template <int Box, typename Ops, typename V>\n";
        o << "QXSSO_SBOX_INLINE void " << set
          << "_sbox(V x0, V x1, V x2, V x3, V x4, V x5, V &y0, V &y1, V &y2,\n"
             "                                 V &y3) noexcept\n{\n";
        for (int box = 0; box < 8; ++box) {
            if (box == 0)
                o << "    if constexpr (Box == 0)\n";
            else if (box < 7)
                o << "    else if constexpr (Box == " << box << ")\n";
            else
                o << "    else\n";
            o << "        " << set << "_s" << box + 1
              << "<Ops>(x0, x1, x2, x3, x4, x5, y0, y1, y2, y3);\n";
        }
        o << "}\n";
    }
    o << "\n// Gates over the eight boxes: " << total[0] << " two-input, " << total[1]
      << " ternary.\n";
    o << "\n} // namespace qxsso::detail::des_circuits\n";
    std::fprintf(stderr, "des_sbox_gen: %d two-input gates, %d ternary gates\n", total[0],
                 total[1]);
    return o.str();
}

} // namespace

int main(int argc, char **argv)
{
    const bool check_mode = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check_mode) {
        std::fprintf(stderr, "usage: des_sbox_gen OUT.h | des_sbox_gen --check IN.h\n");
        return 2;
    }
    bool ok = false;
    const std::string text = generate(ok);
    if (!ok)
        return 1;
    const char *path = check_mode ? argv[2] : argv[1];
    if (check_mode) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream have;
        have << in.rdbuf();
        if (have.str() != text) {
            std::fprintf(stderr, "des_sbox_gen: %s is not the generator's output\n", path);
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out ? 0 : 1;
}
