// Bit-for-bit record of every result of every routine over a grid of cases.
//
//   zor_golden --write FILE   writes the table (one line per case and result)
//   zor_golden --check FILE   recomputes it and names every case and result
//                              whose bits differ, and every missing case
//   a third argument zero|nan|huge|random chooses what the work arrays hold
//   on entry (default random); the table must not depend on it.
//
// A line is a case and, for each of its results, "<TAB>result=entries:hash":
// the hash (FNV-1a, 64 bits) covers the entries of the result that zor.h defines on the path the case
// took (calls.h, visit()), never the work arrays; NaNs count as one value.
// The table is meant to be compared with the reference BLAS/LAPACK loaded
// (CTest preloads them); --check refuses to run on another one.
//
// Regenerate only for a deliberate change of results, and say in the commit
// which results change and why:
//   cmake --build build --target zor_golden
//   LD_PRELOAD="<reference libblas.so.3> <reference liblapack.so.3>"
//     build/tests/zor_golden --write tests/golden/table.txt   (one command)
// (the configure step prints the two paths; `ctest -R golden -V` shows them).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/calls.h"
#include "support/problem.h"

namespace {

using namespace calls;

// One result of one case. The entry count is kept beside the hash so that a result whose extent
// changed can be told from one whose values changed.
struct Line {
  std::string result;
  long long entries;
  std::uint64_t hash;
};
using Table = std::map<std::string, std::vector<Line>>;  // case label -> results

// Hashes values in the order they are added, so swapping two entries changes the result. It works
// on the stored bytes: 0.0 and -0.0 differ, and so would the same numbers under another byte
// order.
struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  long long entries = 0;
  template <class T>
  void add(T value) {
    // Only a NaN is unequal to itself. Its sign and payload may vary with how it arose, so each
    // NaN is replaced by the same one before its bytes are taken.
    if constexpr (std::is_floating_point_v<T>)
      if (value != value) value = std::numeric_limits<T>::quiet_NaN();
    // Unsigned bytes, so that a byte of 0x80 or more is not sign-extended into the upper bits of
    // the hash.
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    // Counts values, not bytes.
    ++entries;
  }
};

// Filled by record() and then read by write() or check(). Being a map it is sorted by label, so
// the order in which generate() runs the cases does not show in the output.
Table table;
// What the work arrays hold on entry; the results must not depend on it.
Garbage work_garbage = Garbage::random;

// Fills a call from the inputs, runs it, and stores a hash for each argument that its visit()
// marks as a result. The call is taken by value, so the caller's object is left as it was.
template <class Call>
void record(const std::string& label, Call c, const Inputs& in) {
  // Two cases under one label would pile their results into one line of the table, so this is a
  // mistake in the grid and ends the program with status 2.
  if (table.count(label)) {
    std::fprintf(stderr, "duplicate case label: %s\n", label.c_str());
    std::exit(2);
  }
  // The caller may reuse its inputs for further cases, so the choice of garbage goes into a copy.
  Inputs with_garbage = in;
  with_garbage.garbage = work_garbage;
  fill(c, with_garbage);
  c.run();
  auto& lines = table[label];
  // The default extent lets visit() name an argument without one, in which case the whole of it is
  // hashed.
  c.visit([&](Role role, const char* name, auto& arg, Extent e = Extent::all()) {
    if (!is_result(role)) return;
    Hasher h;
    using T = std::decay_t<decltype(arg)>;
    // Arrays are hashed over the entries of the extent; a scalar has no entries to walk, and an
    // extent with zero rows means it is left out on this path.
    if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, Ints>)
      for_each_entry(arg, e, [&](auto value) { h.add(value); });
    else if (e.rows != 0)
      h.add(arg);
    // Stored even when nothing was hashed, with a count of 0, so that a result that becomes
    // defined or undefined shows up as a difference.
    lines.push_back({name, h.entries, h.h});
  });
}

// Keeps six significant digits, so two settings that agree that far get the same text, and
// record() would stop on the repeated label.
std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

struct Shape {
  int n, p, G;
};
// Starts a label such as "esei n=30 p=2 G=-3", followed by the name of the data. Labels may hold
// spaces but not tabs, because check() splits a row at tabs.
std::string tag(const char* routine, const Shape& s, Data d) {
  return std::string(routine) + " n=" + std::to_string(s.n) + " p=" + std::to_string(s.p) +
         " G=" + std::to_string(s.G) + " " + name(d);
}

// Mixture shapes (G of either sign): empty, single rows, one variable, wide
// (n < p), several components.
const std::vector<Shape> kMixtureShapes = {{0, 2, 2},  {1, 2, 1},  {15, 1, 2}, {30, 2, 3},
                                           {40, 3, 2}, {24, 4, 3}, {5, 7, 2},  {60, 2, 1}, {200, 5, 4}};
// Shapes that also run on tied, duplicated, collinear and constant data.
bool hostile_shape(const Shape& s) { return (s.n == 30 && s.p == 2) || (s.n == 24 && s.p == 4); }
// Added to the clustered data, so a hostile shape runs on six kinds of data.
const Data kHostile[] = {Data::ties, Data::duplicates, Data::collinear, Data::constant, Data::nan};

// Runs body(shape, data, problem, label) over the mixture grid, each shape
// with G and -G (and G = 0 with noise).
template <class Body>
void mixture_grid(const char* routine, bool noise, Body body) {
  std::vector<Shape> shapes;
  // The nine shapes become 18 by adding the opposite sign of G. This needs every G in the list to
  // be positive; a zero would repeat its own label.
  for (const Shape& s : kMixtureShapes) shapes.push_back(s), shapes.push_back({s.n, s.p, -s.G});
  if (noise) shapes.push_back({15, 2, 0});
  for (const Shape& s : shapes) {
    std::vector<Data> kinds = {Data::clustered};
    // Two shapes with both signs get six kinds of data and the other 14 get one, which makes 38
    // problems, or 39 with the noise-only shape.
    if (hostile_shape(s)) kinds.insert(kinds.end(), std::begin(kHostile), std::end(kHostile));
    for (Data d : kinds) {
      // The arguments depend on the size of G but not on its sign, so G and -G are built from
      // identical ones: n=30, p=2 passes 11 + 30 + 6 = 47 for both.
      const Problem m = make_problem(s.n, s.p, magnitude(s.G), d, 11 + s.n + 3 * s.p);
      body(s, m, tag(routine, s, d));
    }
  }
}

// ------------------------------------------------------------ modes

// One setting of a case's bounds, limits or tolerances, and its label.
struct Mode {
  std::string label;
  // Changes just the fields the mode is about; the rest keep the defaults of Inputs. Labels within
  // one list must differ, or record() stops.
  std::function<void(Inputs&)> set;
};
using Modes = std::vector<Mode>;

// Runs Call over the mixture grid in every mode that modes(problem) gives.
template <class Call, class ModesOf>
void over_modes(const char* routine, bool noise, ModesOf modes) {
  mixture_grid(routine, noise, [&](const Shape& s, const Problem& m, const std::string& label) {
    // The modes are asked for anew for each problem, because estep() derives one of them from the
    // problem's variances.
    for (const Mode& mode : modes(m)) {
      // A fresh Inputs for each mode, so no setting carries over from the one before.
      Inputs in;
      // A plain pointer to the problem held by mixture_grid(), valid for as long as the body runs.
      in.problem = &m;
      mode.set(in);
      record(label + " " + mode.label, Call(s.n, s.p, s.G), in);
    }
  });
}

// A bound in hood (the floor of the E-steps, eps of the spherical M-steps)
// or in eps, labelled by `what`.
Modes floors(const std::vector<double>& values, double Inputs::*bound, const std::string& what = "eps=") {
  Modes modes;
  // The value and the member pointer are captured by copy, since the closures outlive this loop
  // and the call.
  for (double v : values) modes.push_back({what + fmt(v), [v, bound](Inputs& in) { in.*bound = v; }});
  return modes;
}

// The two bounds of the eev/vev routines.
Modes bound_pairs(const std::vector<Vec>& values) {
  Modes modes;
  // Both entries are read, so each Vec must hold two values; {1e6, 0} is labelled "eps=1e+06,0".
  for (const Vec& e : values) modes.push_back({"eps=" + fmt(e[0]) + "," + fmt(e[1]), [e](Inputs& in) { in.eps2 = e; }});
  return modes;
}

// E-step floors, and a floor equal to a variance of the problem.
template <class Call>
void estep(const char* routine, bool noise, const std::vector<double>& values) {
  // The modes depend on the problem here, hence over_modes() with a function and not with_modes()
  // with a fixed list.
  over_modes<Call>(routine, noise, [&](const Problem& m) {
    std::vector<double> all = values;
    // The second component's variance, or the first one's when there is a single component. A
    // floor exactly equal to a variance tells a strict comparison from a non-strict one.
    const double equal = m.sigsq[std::min(1, m.g - 1)];
    // If the value is already in the list, adding it again would produce the same label twice.
    if (std::find(all.begin(), all.end(), equal) == all.end()) all.push_back(equal);
    return floors(all, &Inputs::floor, "floor=");
  });
}

const std::vector<Vec> kEstepBounds = {{0, 0}, {1e6, 0}, {0, 0.9}, {-1, -1}, {0.05, 1e-3}};
const std::vector<Vec> kMstepBounds = {{0, 0}, {1e6, 0}, {0, 0.99}, {-1, -1}, {1e-3, 1e-3}};

// The vev M-steps also with their inner passes cut short.
Modes vev_mstep_modes(const Problem&) {
  // Five pairs of bounds and three pass limits, eight modes in all. The pass-limit modes leave
  // eps2 at its default.
  Modes modes = bound_pairs(kMstepBounds);
  for (int passes : {0, 1, 3})
    modes.push_back({"passes=" + std::to_string(passes), [passes](Inputs& in) { in.maxi[0] = passes; }});
  return modes;
}

// EM: eps modes with the default limits, then limits and tolerances (an
// iteration limit of 0, 1, 3; a negative and a large tolerance) with eps = 0.
Modes em_modes(const std::vector<Vec>& eps_modes) {
  // Gives one setting per entry of eps_modes plus five with zero bounds, so five entries make ten
  // modes.
  struct Setting {
    Vec eps;  // one value, or two for eev/vev
    int maxi;
    double tol;
  };
  std::vector<Setting> settings;
  for (const Vec& e : eps_modes) settings.push_back({e, 100, 1e-5});
  // Takes its length from the first entry, so the list must not be empty and its entries should
  // all have one value or all have two.
  const Vec zero(eps_modes[0].size(), 0.0);
  // These limits differ from the 100 used above; a zero bound with limit 100 and the same
  // tolerance would repeat a label.
  for (int maxi : {0, 1, 3}) settings.push_back({zero, maxi, 1e-5});
  settings.push_back({zero, 100, -1.0});
  settings.push_back({zero, 100, 0.5});
  Modes modes;
  for (const Setting& st : settings) {
    std::string eps = fmt(st.eps[0]);
    if (st.eps.size() == 2) eps += "," + fmt(st.eps[1]);
    modes.push_back({"eps=" + eps + " maxi=" + std::to_string(st.maxi) + " tol=" + fmt(st.tol),
                     [st](Inputs& in) {
                       // eps is set from the first value in both forms, and eps2 only when there
                       // are two. The second entries of tol and maxi, where a routine uses them,
                       // keep their defaults.
                       in.eps = st.eps[0];
                       if (st.eps.size() == 2) in.eps2 = st.eps;
                       in.tol[0] = st.tol;
                       in.maxi[0] = st.maxi;
                     }});
  }
  return modes;
}

template <class Call>
void with_modes(const char* routine, bool noise, const Modes& modes) {
  // Ignores the problem and returns the same list for each one.
  over_modes<Call>(routine, noise, [&](const Problem&) { return modes; });
}

// ------------------------------------------------------------ single component

template <class Call>
void one_component(const char* routine) {
  // Includes no rows, a single row, and fewer rows than variables (1 by 3 and 4 by 6). Seven
  // shapes on five kinds of data give 35 cases for each routine.
  const std::vector<Shape> shapes = {{0, 2, 1}, {1, 1, 1}, {1, 3, 1}, {2, 1, 1}, {20, 3, 1}, {4, 6, 1}, {50, 5, 1}};
  for (const Shape& s : shapes)
    for (Data d : {Data::clustered, Data::ties, Data::collinear, Data::constant, Data::nan}) {
      const Problem m = make_problem(s.n, s.p, 1, d, 5 + s.n);
      Inputs in;
      in.problem = &m;
      // These calls are built from n and p alone; the G=1 of the shapes serves just the label.
      record(tag(routine, s, d), Call(s.n, s.p), in);
    }
}

// ------------------------------------------------------------ agglomeration

struct Start {
  // ng is the number of groups in ic and has to agree with it; name goes into the label.
  int ng;
  std::vector<int> ic;
  std::string name;
};

// Starting partitions of n rows: singletons, a few groups, many groups.
std::vector<Start> starts(int n) {
  // The size limits keep the partitions distinct. n=10 gives 10, 3 and 5 groups, whereas n=6
  // without the second limit would give 6/2 = 3 groups twice, under one label.
  std::vector<Start> s = {{n, singletons(n), "singletons"}};
  if (n >= 6) s.push_back({3, cyclic_partition(n, 3), "groups=3"});
  if (n >= 10) s.push_back({n / 2, cyclic_partition(n, n / 2), "groups=" + std::to_string(n / 2)});
  return s;
}
std::vector<int> stage_counts(int ng) {
  // The shortest, a middle and the longest run, which stops at one group after ng-1 merges. The
  // set drops repeats: ng=10 gives 1, 5 and 9, ng=3 gives 1 and 2, and ng=2 gives just 1. ng must
  // be at least 2.
  std::set<int> ns = {1, std::max(1, ng / 2), ng - 1};
  return std::vector<int>(ns.begin(), ns.end());
}

// G has no role in these cases, but the 0 does appear in their labels through tag().
const std::vector<Shape> kAgglomerationShapes = {{2, 1, 0},  {3, 2, 0},  {10, 1, 0}, {20, 2, 0},
                                                 {30, 3, 0}, {25, 4, 0}, {8, 6, 0}, {80, 2, 0}};

// Runs make(n, p, start, ns) -> call for every shape, start and stage count,
// on clustered data, and on tied and duplicated data for two shapes; then
// the rejected inputs.
template <class Make, class Tune>
void agglomeration(const char* routine, Make make, Tune tune, int least_p = 1) {
  for (const Shape& s : kAgglomerationShapes) {
    // For routines that need a minimum number of variables; the default of 1 keeps all the shapes.
    if (s.p < least_p) continue;
    std::vector<Data> kinds = {Data::clustered};
    // Shapes are recognized by n alone, so a new shape with n of 20, 25 or 80 would also get the
    // extra data. 80 rows get three kinds, 20 and 25 rows get five.
    if (s.n == 20 || s.n == 25 || s.n == 80) kinds.insert(kinds.end(), {Data::ties, Data::duplicates});
    if (s.n == 20 || s.n == 25) kinds.insert(kinds.end(), {Data::collinear, Data::nan});
    for (Data d : kinds) {
      const Problem m = make_problem(s.n, s.p, 3, d, 3 + s.n * s.p);
      for (const Start& st : starts(s.n))
        for (int ns : stage_counts(st.ng)) {
          Inputs in;
          in.problem = &m;
          in.ic = st.ic;
          const std::string label = tag(routine, s, d) + " " + st.name + " ns=" + std::to_string(ns);
          // Named because tune() takes it by reference. record() works on a copy, so tune() can
          // still read the sizes from it.
          auto c = make(s.n, s.p, st.ng, ns);
          record(label, c, in);
          // Gives the routine a chance to record variants of this case. The callback passes them
          // to record(), so each needs a label of its own, usually this one with a suffix.
          tune(label, c, in, [&](const std::string& l, auto call, const Inputs& i) { record(l, call, i); });
        }
    }
  }
  // Rejected: one group, no stage, too many stages, labels not by first appearance.
  const Problem m = make_problem(6, 2, 2, Data::clustered, 99);
  // One rejected request: the numbers of groups and stages, the partition and the reason used in
  // the label. The table records what the routine leaves in its results when it refuses.
  struct Bad {
    int ng, ns;
    std::vector<int> ic;
    const char* why;
  };
  // All on six rows. ns=ng asks for one merge more than the ng-1 possible, and ng>n declares seven
  // groups over six labels.
  const std::vector<Bad> bad = {{1, 1, {1, 1, 1, 1, 1, 1}, "one group"},
                                {6, 0, singletons(6), "no stage"},
                                {6, 6, singletons(6), "ns=ng"},
                                {3, 1, {2, 1, 3, 1, 2, 3}, "labels"},
                                {7, 2, singletons(6), "ng>n"}};
  for (const Bad& b : bad) {
    Inputs in;
    in.problem = &m;
    in.ic = b.ic;
    record(std::string(routine) + " rejected " + b.why, make(6, 2, b.ng, b.ns), in);
  }
}
// For routines without tuning parameters: records nothing further.
auto no_tuning = [](const std::string&, auto&, const Inputs&, auto) {};

// ------------------------------------------------------------ classification likelihood

template <class Make>
void classification(const char* routine, Make make) {
  for (const Shape& s : kAgglomerationShapes)
    for (Data d : {Data::clustered, Data::duplicates, Data::collinear}) {
      const Problem m = make_problem(s.n, s.p, 3, d, 3 + s.n * s.p);
      for (const Start& st : starts(s.n)) {
        // Along the merge sequence Ward's agglomeration finds, and along a chain.
        hcei h(s.n, s.p, st.ng, st.ng - 1);
        // This helper run supplies merges and is not recorded. It does not pass through record(),
        // so its work arrays hold the default garbage and not the one chosen on the command line.
        Inputs hin;
        hin.problem = &m;
        hin.ic = st.ic;
        fill(h, hin);
        h.run();
        const std::string base = tag(routine, s, d) + " " + st.name;
        // No merge, half of the groups, and all the way to one group. The set removes repeats:
        // ng=2 gives 0 and 1, ng=3 gives 0, 1 and 2.
        for (int ns : std::set<int>{0, st.ng / 2, st.ng - 1}) {
          Inputs in;
          in.problem = &m;
          in.ic = st.ic;
          // Holds all ng-1 merges even when ns is smaller; the call is then made for the first ns
          // of them.
          in.ij = merges_of(h.x, s.n, st.ng - 1);
          record(base + " ward ns=" + std::to_string(ns), make(s.n, s.p, st.ng, ns), in);
          // Replaces just the merges; problem and partition stay the same for the second case.
          in.ij = chain_merges(ns);
          record(base + " chain ns=" + std::to_string(ns), make(s.n, s.p, st.ng, ns), in);
        }
      }
    }
  // Rejected sequences: a label merged away earlier, a label out of range.
  const Problem m = make_problem(6, 2, 2, Data::clustered, 98);
  // Flattened pairs, two merges each. The first sequence merges 1 and 2 twice, so label 2 is gone
  // the second time; the second names 7 where labels end at 6; the third merges 2 with itself.
  const std::vector<std::vector<int>> bad = {{1, 2, 1, 2}, {1, 7, 2, 3}, {2, 2, 1, 3}};
  for (size_t b = 0; b < bad.size(); ++b) {
    Inputs in;
    in.problem = &m;
    in.ic = singletons(6);
    in.ij = bad[b];
    record(std::string(routine) + " rejected " + std::to_string(b), make(6, 2, 6, 2), in);
  }
}

// ------------------------------------------------------------ helpers

void helpers() {
  // An empty problem: the helpers below that use it take their numbers from in.extra, but the
  // inputs still need something to point to.
  const Problem none = make_problem(0, 0, 1, Data::clustered, 1);
  // One generator serves the cases in sequence, so adding, removing or reordering a call of
  // numbers() changes the data, and hence the hashes, of every later case that draws from it.
  Random rng(4);
  auto numbers = [&](Index count, bool zero_diagonal_at = false, int n = 0) {
    Vec v(count);
    for (auto& e : v) e = 2.0 * rng.normal();
    // Entry (1, 1) counted from zero in an n-by-n column-major matrix: index 4 for n=3. A 1-by-1
    // or empty matrix has no such entry and is left as drawn.
    if (zero_diagonal_at && n > 1) v[1 + Index(1) * n] = 0.0;
    return v;
  };
  for (int n : {0, 1, 3, 5})
    for (bool zero : {false, true})
      for (double s : {1.0, 2.5, 0.0}) {
        Inputs in;
        in.problem = &none;
        in.extra = numbers(Index(n) * n, zero, n);
        in.s = s;
        const std::string what = " n=" + std::to_string(n) + (zero ? " zero" : "") + " s=" + fmt(s);
        record("det2zr" + what, det2zr(n), in);
        // detzr2 is built without a scale, so it is recorded for one value of s and not three
        // times over the same kind of case.
        if (s == 1.0) record("detzr2" + what, detzr2(n), in);
      }
  for (int n : {0, 1, 5})
    for (int inc : {1, 2}) {
      Inputs in;
      in.problem = &none;
      // Twelve numbers cover the longest walk, n=5 with inc=2, which ends at the ninth.
      in.extra = numbers(12);
      record("drnge n=" + std::to_string(n) + " inc=" + std::to_string(inc), drnge(n, inc), in);
      // The third number, which a walk of n=5 meets with either stride; for n of 0 or 1 it lies
      // beyond the vector.
      in.extra[2] = std::nan("");
      record("drnge nan n=" + std::to_string(n) + " inc=" + std::to_string(inc), drnge(n, inc), in);
    }
  // Each row is l, m and ldr. Some have ldr greater than m, so that padding below the matrix is
  // present.
  const int rups[][3] = {{1, 3, 3}, {2, 3, 3}, {3, 3, 3}, {4, 3, 5}, {5, 2, 2}, {1, 0, 1}, {2, 1, 1}, {6, 4, 4}};
  for (const auto& r : rups) {
    Inputs in;
    in.problem = &none;
    // At least one column is drawn, so m=0 still comes with an array that is not empty.
    in.extra = numbers(Index(r[2]) * std::max(r[1], 1));
    record("zorrup l=" + std::to_string(r[0]) + " m=" + std::to_string(r[1]) + " ldr=" + std::to_string(r[2]),
           zorrup(r[0], r[1], r[2]), in);
  }
  const int pairs_ij[][2] = {{1, 2}, {1, 5}, {3, 5}, {4, 5}, {2, 7}};
  for (const auto& ij : pairs_ij) {
    Inputs in;
    in.problem = &none;
    in.extra = numbers(pairs(ij[1]));
    const std::string what = " i=" + std::to_string(ij[0]) + " j=" + std::to_string(ij[1]);
    record("zorswp" + what, zorswp(ij[0], ij[1]), in);
    record("zorcpy" + what, zorcpy(ij[0], ij[1]), in);
  }
  // Covers no rows, a single row, more rows than variables, and fewer.
  for (const Shape& s : std::vector<Shape>{{0, 2, 1}, {1, 1, 1}, {10, 3, 1}, {7, 9, 1}}) {
    const Problem m = make_problem(s.n, s.p, 1, Data::clustered, 8);
    Inputs in;
    in.problem = &m;
    record(tag("zortrw", s, Data::clustered), zortrw(s.n, s.p), in);
  }
  for (const Shape& s : std::vector<Shape>{{1, 1, 1}, {10, 2, 1}, {30, 3, 1}, {5, 1, 1}, {20, 4, 1}, {3, 5, 1}})
    for (Data d : {Data::clustered, Data::ties, Data::collinear, Data::constant, Data::nan}) {
      const Problem m = make_problem(s.n, s.p, 1, d, 9 + s.n);
      Inputs in;
      in.problem = &m;
      record(tag("zorvol", s, d), zorvol(s.n, s.p), in);
    }
  // vvvtij: alpha, beta as an earlier hcvvv_ stored them.
  for (int l : {1, 2, 3, 6})
    for (int p : {1, 2, 4})
      for (double w : {0.0, 3.5}) {
        Inputs in;
        in.problem = &none;
        // l=3 gets a zero as its second diagonal entry when p is above 1, at index 5 for p=4.
        in.extra = numbers(Index(p) * p, l == 3, p);
        in.alpha = 0.25, in.beta = 2.0, in.s = 0.7, in.w = w;
        record("vvvtij l=" + std::to_string(l) + " p=" + std::to_string(p) + " w=" + fmt(w), vvvtij(l, p), in);
      }
}

// ------------------------------------------------------------ principal axes

// A principal-axes E-step at the parameters its model's M-step estimates on
// the case's data (unit volumes and shapes on the coordinate axes where that
// M-step does not fit), so that the E-step sees parameters of its own form.
template <class Estep, class Mstep>
struct AxesEstepAtFit : Estep {
  using Estep::Estep;
  // Hides the E-step's own run(). record() calls it on the concrete type, so no virtual function
  // is needed, and the inherited visit() still describes the results.
  void run() {
    const int g = magnitude(this->G);
    // Built with the magnitude of G, so a negative G of the E-step does not reach the M-step.
    Mstep fit(this->n, this->p, g);
    fit.x.assign(Vec(this->x.begin(), this->x.end()));
    Vec z(count(this->n, g), 0.0);  // the rows' largest weights, one component each
    // Rows are dealt to the components in turn: with g=2, rows 0, 2 and 4 go to component 0 and
    // rows 1 and 3 to component 1. The weights form an n-by-g column-major matrix.
    for (int i = 0; i < this->n; ++i)
      if (g > 0) z[i + Index(i % g) * this->n] = 1.0;
    fit.z.assign(z), fit.eps.assign(Vec{0.0, 0.0}), fit.tol = 1e-10, fit.maxi = 100;
    // With no component, as in the noise-only shape, there is nothing to estimate and the loops
    // below do nothing.
    if (g > 0) fit.run();
    // An M-step that could not fit marks it by leaving kBig or kTiny in hood; its other results
    // are then not used.
    const bool fitted = g > 0 && fit.hood != kBig && fit.hood != kTiny;
    for (int k = 0; k < g; ++k) {
      this->scale[k] = fitted ? fit.scale[k] : 1.0;
      for (int j = 0; j < this->p; ++j) {
        this->shape[j + Index(k) * this->p] = fitted ? fit.shape[j + Index(k) * this->p] : 1.0;
        for (int l = 0; l < this->p; ++l) {
          // O stores one p-by-p column-major matrix per component: row l, column j, matrix k.
          const Index e = l + Index(j) * this->p + Index(k) * this->p * this->p;
          // The fallback is the identity matrix, which puts the axes along the coordinates.
          this->O[e] = fitted ? fit.O[e] : (l == j ? 1.0 : 0.0);
        }
      }
      // Without a fit, the means that fill() put there stay in place.
      if (fitted)
        for (int j = 0; j < this->p; ++j) this->mu[j + Index(k) * this->p] = fit.mu[j + Index(k) * this->p];
    }
    // Must come last, as it reads the parameters just written.
    Estep::run();
  }
};

template <class Estep, class Mstep>
void axes_estep(const char* routine, bool noise) {
  // The M-step type supplies the parameters; the results recorded are those of the E-step.
  over_modes<AxesEstepAtFit<Estep, Mstep>>(routine, noise, [](const Problem&) {
    return floors({0.0, -1.0, 1e-3, 1e3, NAN}, &Inputs::floor, "floor=");
  });
}

// The M-steps with inner passes also with them cut short.
Modes axes_mstep_modes(const Problem&) {
  // Six pairs of bounds and three pass limits, nine modes in all.
  Modes modes = bound_pairs({{0, 0}, {1e6, 0}, {0, 0.99}, {-1, -1}, {1e-3, 1e-3}, {NAN, NAN}});
  for (int passes : {0, 1, 3})
    modes.push_back({"passes=" + std::to_string(passes), [passes](Inputs& in) { in.maxi[0] = passes; }});
  return modes;
}

void principal_axes() {
  axes_estep<eseve, mseve>("eseve", false);
  axes_estep<esvee, msvee>("esvee", false);
  axes_estep<esvve, msvve>("esvve", false);
  axes_estep<esevv, msevv>("esevv", false);
  // The variants with noise are paired with the M-step without noise, since the parameters of the
  // components have the same form.
  axes_estep<esneve, mseve>("esneve", true);
  axes_estep<esnvee, msvee>("esnvee", true);
  axes_estep<esnvve, msvve>("esnvve", true);
  axes_estep<esnevv, msevv>("esnevv", true);
  axes_estep<leseve, mseve>("leseve", false);
  axes_estep<lesvee, msvee>("lesvee", false);
  axes_estep<lesvve, msvve>("lesvve", false);
  axes_estep<lesevv, msevv>("lesevv", false);
  axes_estep<lesneve, mseve>("lesneve", true);
  axes_estep<lesnvee, msvee>("lesnvee", true);
  axes_estep<lesnvve, msvve>("lesnvve", true);
  axes_estep<lesnevv, msevv>("lesnevv", true);
  over_modes<mseve>("mseve", false, axes_mstep_modes);
  over_modes<msvee>("msvee", false, axes_mstep_modes);
  over_modes<msvve>("msvve", false, axes_mstep_modes);
  over_modes<msevv>("msevv", false, axes_mstep_modes);
  over_modes<msneve>("msneve", true, axes_mstep_modes);
  over_modes<msnvee>("msnvee", true, axes_mstep_modes);
  over_modes<msnvve>("msnvve", true, axes_mstep_modes);
  over_modes<msnevv>("msnevv", true, axes_mstep_modes);
  // Five pairs of bounds give ten modes, so a routine runs 380 cases without noise and 390 with
  // it.
  const Modes em = em_modes({{0, 0}, {1e6, 0}, {0, 0.99}, {-1, -1}, {1e-3, 1e-4}});
  with_modes<meeve>("meeve", false, em);
  with_modes<mevee>("mevee", false, em);
  with_modes<mevve>("mevve", false, em);
  with_modes<meevv>("meevv", false, em);
  with_modes<meneve>("meneve", true, em);
  with_modes<menvee>("menvee", true, em);
  with_modes<menvve>("menvve", true, em);
  with_modes<menevv>("menevv", true, em);
  with_modes<lmeeve>("lmeeve", false, em);
  with_modes<lmevee>("lmevee", false, em);
  with_modes<lmevve>("lmevve", false, em);
  with_modes<lmeevv>("lmeevv", false, em);
  with_modes<lmeneve>("lmeneve", true, em);
  with_modes<lmenvee>("lmenvee", true, em);
  with_modes<lmenvve>("lmenvve", true, em);
  with_modes<lmenevv>("lmenevv", true, em);
}

// Runs the whole grid into the table. The order of the routines does not affect the output, since
// the labels sort it; within helpers() the order does matter.
void generate() {
  helpers();
  const std::vector<double> spherical_floors = {0.0, -1.0, 1e3};
  estep<esei>("esei", false, spherical_floors);
  estep<esvi>("esvi", false, spherical_floors);
  estep<esnei>("esnei", true, spherical_floors);
  estep<esnvi>("esnvi", true, spherical_floors);
  const std::vector<double> ratio_bounds = {0.0, -1.0, 0.5, 1e-6};
  estep<eseee>("eseee", false, ratio_bounds);
  estep<esneee>("esneee", true, ratio_bounds);
  estep<esvvv>("esvvv", false, ratio_bounds);
  estep<esnvvv>("esnvvv", true, ratio_bounds);
  with_modes<esxev>("esxev", false, bound_pairs(kEstepBounds));
  with_modes<esnxev>("esnxev", true, bound_pairs(kEstepBounds));
  estep<eseei>("eseei", false, spherical_floors);
  estep<esvei>("esvei", false, spherical_floors);
  estep<esevi>("esevi", false, spherical_floors);
  estep<esvvi>("esvvi", false, spherical_floors);
  estep<esneei>("esneei", true, spherical_floors);
  estep<esnvei>("esnvei", true, spherical_floors);
  estep<esnevi>("esnevi", true, spherical_floors);
  estep<esnvvi>("esnvvi", true, spherical_floors);

  // The NaN bound is labelled by its text, so it is a mode like the others.
  const std::vector<double> variance_bounds = {0.0, 1e-3, 1e3, -1e3, -1e-3, NAN};
  with_modes<msei>("msei", false, floors(variance_bounds, &Inputs::floor));
  with_modes<msvi>("msvi", false, floors(variance_bounds, &Inputs::floor));
  with_modes<msnei>("msnei", true, floors(variance_bounds, &Inputs::floor));
  with_modes<msnvi>("msnvi", true, floors(variance_bounds, &Inputs::floor));
  const std::vector<double> conditioning = {0.0, 0.5, 1e-8, -0.5, -1e-8, NAN};
  with_modes<mseee>("mseee", false, floors(conditioning, &Inputs::eps));
  with_modes<msneee>("msneee", true, floors(conditioning, &Inputs::eps));
  with_modes<msvvv>("msvvv", false, floors(conditioning, &Inputs::eps));
  with_modes<msnvvv>("msnvvv", true, floors(conditioning, &Inputs::eps));
  with_modes<mseev>("mseev", false, bound_pairs(kMstepBounds));
  with_modes<msneev>("msneev", true, bound_pairs(kMstepBounds));
  over_modes<msvev>("msvev", false, vev_mstep_modes);
  over_modes<msnvev>("msnvev", true, vev_mstep_modes);
  const Modes diagonal_bounds = floors(variance_bounds, &Inputs::floor);
  with_modes<mseei>("mseei", false, diagonal_bounds);
  with_modes<msevi>("msevi", false, diagonal_bounds);
  with_modes<msvvi>("msvvi", false, diagonal_bounds);
  with_modes<msneei>("msneei", true, diagonal_bounds);
  with_modes<msnevi>("msnevi", true, diagonal_bounds);
  with_modes<msnvvi>("msnvvi", true, diagonal_bounds);
  // Captures diagonal_bounds by reference, which is fine because it is used within this function.
  // It adds pass limits to the bounds for the vei M-steps.
  const auto vei_mstep_modes = [&](const Problem&) {
    Modes modes = diagonal_bounds;
    for (int passes : {0, 1, 3})
      modes.push_back({"passes=" + std::to_string(passes), [passes](Inputs& in) { in.maxi[0] = passes; }});
    return modes;
  };
  over_modes<msvei>("msvei", false, vei_mstep_modes);
  over_modes<msnvei>("msnvei", true, vei_mstep_modes);

  // The inner lists hold a single value, so em_modes() sets eps and leaves eps2 alone.
  const std::vector<Vec> variance_modes = {{0.0}, {1e-3}, {1e3}, {-1e-2}, {-1e3}, {NAN}};
  with_modes<meei>("meei", false, em_modes(variance_modes));
  with_modes<mevi>("mevi", false, em_modes(variance_modes));
  with_modes<menei>("menei", true, em_modes(variance_modes));
  with_modes<menvi>("menvi", true, em_modes(variance_modes));
  const std::vector<Vec> ratio_modes = {{0.0}, {0.9}, {1e-10}, {-1e-3}, {-0.5}};
  with_modes<meeee>("meeee", false, em_modes(ratio_modes));
  with_modes<meneee>("meneee", true, em_modes(ratio_modes));
  with_modes<mevvv>("mevvv", false, em_modes(ratio_modes));
  with_modes<menvvv>("menvvv", true, em_modes(ratio_modes));
  // Two values per entry, which makes em_modes() set eps2 as well.
  const std::vector<Vec> orientation_modes = {{0, 0}, {1e6, 0}, {0, 0.99}, {-1, -1}, {1e-3, 1e-4}};
  with_modes<meeev>("meeev", false, em_modes(orientation_modes));
  with_modes<meneev>("meneev", true, em_modes(orientation_modes));
  with_modes<mevev>("mevev", false, em_modes(orientation_modes));
  with_modes<menvev>("menvev", true, em_modes(orientation_modes));
  const Modes diagonal_em = em_modes(variance_modes);
  with_modes<meeei>("meeei", false, diagonal_em);
  with_modes<mevei>("mevei", false, diagonal_em);
  with_modes<meevi>("meevi", false, diagonal_em);
  with_modes<mevvi>("mevvi", false, diagonal_em);
  with_modes<meneei>("meneei", true, diagonal_em);
  with_modes<menvei>("menvei", true, diagonal_em);
  with_modes<menevi>("menevi", true, diagonal_em);
  with_modes<menvvi>("menvvi", true, diagonal_em);

  // The log-space routines on the grid of their siblings (new lines only:
  // their siblings' lines stay as they were).
  estep<lesei>("lesei", false, spherical_floors);
  estep<lesvi>("lesvi", false, spherical_floors);
  estep<lesnei>("lesnei", true, spherical_floors);
  estep<lesnvi>("lesnvi", true, spherical_floors);
  estep<leseee>("leseee", false, ratio_bounds);
  estep<lesneee>("lesneee", true, ratio_bounds);
  estep<lesvvv>("lesvvv", false, ratio_bounds);
  estep<lesnvvv>("lesnvvv", true, ratio_bounds);
  with_modes<lesxev>("lesxev", false, bound_pairs(kEstepBounds));
  with_modes<lesnxev>("lesnxev", true, bound_pairs(kEstepBounds));
  estep<leseei>("leseei", false, spherical_floors);
  estep<lesvei>("lesvei", false, spherical_floors);
  estep<lesevi>("lesevi", false, spherical_floors);
  estep<lesvvi>("lesvvi", false, spherical_floors);
  estep<lesneei>("lesneei", true, spherical_floors);
  estep<lesnvei>("lesnvei", true, spherical_floors);
  estep<lesnevi>("lesnevi", true, spherical_floors);
  estep<lesnvvi>("lesnvvi", true, spherical_floors);
  with_modes<lmeei>("lmeei", false, em_modes(variance_modes));
  with_modes<lmevi>("lmevi", false, em_modes(variance_modes));
  with_modes<lmenei>("lmenei", true, em_modes(variance_modes));
  with_modes<lmenvi>("lmenvi", true, em_modes(variance_modes));
  with_modes<lmeeee>("lmeeee", false, em_modes(ratio_modes));
  with_modes<lmeneee>("lmeneee", true, em_modes(ratio_modes));
  with_modes<lmevvv>("lmevvv", false, em_modes(ratio_modes));
  with_modes<lmenvvv>("lmenvvv", true, em_modes(ratio_modes));
  with_modes<lmeeev>("lmeeev", false, em_modes(orientation_modes));
  with_modes<lmeneev>("lmeneev", true, em_modes(orientation_modes));
  with_modes<lmevev>("lmevev", false, em_modes(orientation_modes));
  with_modes<lmenvev>("lmenvev", true, em_modes(orientation_modes));
  with_modes<lmeeei>("lmeeei", false, diagonal_em);
  with_modes<lmevei>("lmevei", false, diagonal_em);
  with_modes<lmeevi>("lmeevi", false, diagonal_em);
  with_modes<lmevvi>("lmevvi", false, diagonal_em);
  with_modes<lmeneei>("lmeneei", true, diagonal_em);
  with_modes<lmenvei>("lmenvei", true, diagonal_em);
  with_modes<lmenevi>("lmenevi", true, diagonal_em);
  with_modes<lmenvvi>("lmenvvi", true, diagonal_em);
  // Posterior modes: the default prior, a stronger one, and (vei, vev) no
  // inner pass; EM also with iteration limits and tolerances.
  const Modes prior_mstep_modes = {
      {"prior=default", [](Inputs&) {}},
      {"prior=strong", [](Inputs& in) { in.shrink = 1.0, in.extra_dof = 3.0; }},
      {"passes=0", [](Inputs& in) { in.maxi[0] = 0; }}};
  // The stronger prior runs with the default limits, and the modes added below keep the default
  // prior: seven modes in all.
  Modes prior_em_modes = {{"prior=strong", [](Inputs& in) { in.shrink = 1.0, in.extra_dof = 3.0; }}};
  // Assigns both entries, so the second limit stays at 100 while the first varies.
  for (int maxi : {100, 0, 1, 3})
    prior_em_modes.push_back({"maxi=" + std::to_string(maxi), [maxi](Inputs& in) { in.maxi = {maxi, 100}; }});
  // Only the first tolerance is varied; the second is held at 1e-10.
  prior_em_modes.push_back({"tol=-1", [](Inputs& in) { in.tol = {-1.0, 1e-10}; }});
  prior_em_modes.push_back({"tol=0.5", [](Inputs& in) { in.tol = {0.5, 1e-10}; }});
  with_modes<mspei>("mspei", false, prior_mstep_modes);
  with_modes<mspvi>("mspvi", false, prior_mstep_modes);
  with_modes<mspeee>("mspeee", false, prior_mstep_modes);
  with_modes<mspvvv>("mspvvv", false, prior_mstep_modes);
  with_modes<mspeev>("mspeev", false, prior_mstep_modes);
  with_modes<mspvev>("mspvev", false, prior_mstep_modes);
  with_modes<mspeei>("mspeei", false, prior_mstep_modes);
  with_modes<mspvei>("mspvei", false, prior_mstep_modes);
  with_modes<mspevi>("mspevi", false, prior_mstep_modes);
  with_modes<mspvvi>("mspvvi", false, prior_mstep_modes);
  with_modes<mspnei>("mspnei", true, prior_mstep_modes);
  with_modes<mspnvi>("mspnvi", true, prior_mstep_modes);
  with_modes<mspneee>("mspneee", true, prior_mstep_modes);
  with_modes<mspnvvv>("mspnvvv", true, prior_mstep_modes);
  with_modes<mspneev>("mspneev", true, prior_mstep_modes);
  with_modes<mspnvev>("mspnvev", true, prior_mstep_modes);
  with_modes<mspneei>("mspneei", true, prior_mstep_modes);
  with_modes<mspnvei>("mspnvei", true, prior_mstep_modes);
  with_modes<mspnevi>("mspnevi", true, prior_mstep_modes);
  with_modes<mspnvvi>("mspnvvi", true, prior_mstep_modes);
  with_modes<mepei>("mepei", false, prior_em_modes);
  with_modes<mepvi>("mepvi", false, prior_em_modes);
  with_modes<mepeee>("mepeee", false, prior_em_modes);
  with_modes<mepvvv>("mepvvv", false, prior_em_modes);
  with_modes<mepeev>("mepeev", false, prior_em_modes);
  with_modes<mepvev>("mepvev", false, prior_em_modes);
  with_modes<mepeei>("mepeei", false, prior_em_modes);
  with_modes<mepvei>("mepvei", false, prior_em_modes);
  with_modes<mepevi>("mepevi", false, prior_em_modes);
  with_modes<mepvvi>("mepvvi", false, prior_em_modes);
  with_modes<mepnei>("mepnei", true, prior_em_modes);
  with_modes<mepnvi>("mepnvi", true, prior_em_modes);
  with_modes<mepneee>("mepneee", true, prior_em_modes);
  with_modes<mepnvvv>("mepnvvv", true, prior_em_modes);
  with_modes<mepneev>("mepneev", true, prior_em_modes);
  with_modes<mepnvev>("mepnvev", true, prior_em_modes);
  with_modes<mepneei>("mepneei", true, prior_em_modes);
  with_modes<mepnvei>("mepnvei", true, prior_em_modes);
  with_modes<mepnevi>("mepnevi", true, prior_em_modes);
  with_modes<mepnvvi>("mepnvvi", true, prior_em_modes);

  principal_axes();

  one_component<onexi>("onexi");
  one_component<onexxx>("onexxx");
  one_component<onexev>("onexev");
  one_component<onexxi>("onexxi");

  agglomeration("hcei", [](int n, int p, int ng, int ns) { return hcei(n, p, ng, ns); }, no_tuning);
  agglomeration(
      "hcvi", [](int n, int p, int ng, int ns) { return hcvi(n, p, ng, ns); },
      [](const std::string& label, hcvi& c, Inputs in, auto rec) {
        // The lambda takes the inputs by value, so changing alpha does not disturb the caller's
        // case.
        in.alpha = 0.0;
        // A new call is built from the sizes of c, and the suffix keeps its label apart from that
        // of the case already recorded.
        rec(label + " alpha=0", hcvi(c.n, c.p, c.ng, c.ns), in);
      });
  agglomeration("hceee", [](int n, int p, int ng, int ns) { return hceee(n, p, ng, ns); }, no_tuning);
  agglomeration(
      "hcvvv", [](int n, int p, int ng, int ns) { return hcvvv(n, p, ng, ns); },
      [](const std::string& label, hcvvv& c, Inputs in, auto rec) {
        in.alpha = 0.0, in.beta = 0.5;
        rec(label + " alpha=0 beta=0.5", hcvvv(c.n, c.p, c.ng, c.ns), in);
      });
  agglomeration("hcefv", [](int n, int p, int ng, int ns) { return hcefv(n, p, ng, ns); }, no_tuning);
  agglomeration(
      "hcvfv", [](int n, int p, int ng, int ns) { return hcvfv(n, p, ng, ns); },
      [](const std::string& label, hcvfv& c, Inputs in, auto rec) {
        in.alpha = 0.0;
        rec(label + " alpha=0", hcvfv(c.n, c.p, c.ng, c.ns), in);
      });

  classification("likei", [](int n, int p, int ng, int ns) { return likei(n, p, ng, ns); });
  classification("likvi", [](int n, int p, int ng, int ns) { return likvi(n, p, ng, ns); });
  classification("likeee", [](int n, int p, int ng, int ns) { return likeee(n, p, ng, ns); });
  classification("likvvv", [](int n, int p, int ng, int ns) { return likvvv(n, p, ng, ns); });
  classification("likefv", [](int n, int p, int ng, int ns) { return likefv(n, p, ng, ns); });
  classification("likvfv", [](int n, int p, int ng, int ns) { return likvfv(n, p, ng, ns); });
}

// Writes the rows in label order, so two tables can be compared line by line with ordinary tools.
void write(std::ostream& out) {
  for (const auto& [label, lines] : table) {
    out << label;
    for (const Line& l : lines) {
      char hash[20];
      // Sixteen digits with leading zeros. check() compares text, so its own format has to stay
      // identical to this one.
      std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(l.hash));
      out << '\t' << l.result << '=' << l.entries << ':' << hash;
    }
    out << '\n';
  }
}

// The process must run on the BLAS and LAPACK the table was made with: the
// libraries that provide dgemv_ and dgesvd_ must be among those preloaded.
bool reference_blas_loaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  // Unset and empty are treated alike: there is no reference to compare with.
  if (!preload || !*preload) {
    std::fprintf(stderr, "LD_PRELOAD does not name the reference BLAS and LAPACK\n");
    return false;
  }
  std::set<std::string> preloaded;
  std::istringstream names(preload);
  // Reading with >> splits at white space, so the paths in the variable must be separated by
  // spaces.
  for (std::string path; names >> path;) {
    char real[PATH_MAX];
    // Resolves symbolic links, because the loader may report a library under another name than the
    // one given; a path that does not resolve is skipped.
    if (realpath(path.c_str(), real)) preloaded.insert(real);
  }
  // One symbol from BLAS and one from LAPACK, as these may be separate libraries.
  for (const char* symbol : {"dgemv_", "dgesvd_"}) {
    Dl_info info{};
    char real[PATH_MAX];
    // Finds the definition that an ordinary reference from the program would reach, which is the
    // one that matters if several libraries define the symbol.
    void* address = dlsym(RTLD_DEFAULT, symbol);
    // Finds the file that holds the address and compares its resolved path with the preloaded
    // ones. The order of the tests matters: real is read only after realpath() has filled it.
    if (!address || !dladdr(address, &info) || !info.dli_fname || !realpath(info.dli_fname, real) ||
        !preloaded.count(real)) {
      std::fprintf(stderr, "%s does not come from the preloaded libraries (%s)\n", symbol,
                   info.dli_fname ? info.dli_fname : "not found");
      return false;
    }
  }
  return true;
}

// Compares the table just computed with the file in both directions. Returns 0 if they agree, 1
// for any difference or unmatched entry, and 2 if the file cannot be opened.
int check(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  std::map<std::string, std::map<std::string, std::string>> expected;  // case -> result -> entries:hash
  for (std::string row; std::getline(in, row);) {
    std::istringstream fields(row);
    std::string label, field;
    std::getline(fields, label, '\t');
    // Creates the case even if no results follow on its row.
    auto& results = expected[label];
    while (std::getline(fields, field, '\t')) {
      // Splits at the last '=', as the count and hash after it contain none.
      const size_t eq = field.rfind('=');
      results[field.substr(0, eq)] = field.substr(eq + 1);
    }
  }
  int differ = 0, unmatched = 0, compared = 0;
  for (const auto& [label, lines] : table) {
    auto found = expected.find(label);
    if (found == expected.end()) {
      std::printf("new case (not in the table): %s\n", label.c_str());
      ++unmatched;
      continue;
    }
    auto& results = found->second;
    for (const Line& l : lines) {
      char now[48];
      // Same form as write() puts after the '='. A long long, a colon and 16 digits fit well
      // within 48 characters.
      std::snprintf(now, sizeof now, "%lld:%016llx", l.entries, static_cast<unsigned long long>(l.hash));
      auto it = results.find(l.result);
      // Counted before the lookup, so the total includes results that the file does not have.
      ++compared;
      if (it == results.end()) {
        std::printf("new result: %s: %s\n", label.c_str(), l.result.c_str());
        ++unmatched;
        continue;
      }
      if (it->second != now) {
        std::printf("DIFFERS: %s: %s (entries:hash %s, table %s)\n", label.c_str(), l.result.c_str(), now,
                    it->second.c_str());
        ++differ;
      }
      // Matched results are removed, which leaves in the map those that this run did not produce.
      results.erase(it);
    }
    for (const auto& [result, value] : results) {
      std::printf("result gone: %s: %s\n", label.c_str(), result.c_str());
      ++unmatched;
    }
    // Likewise for the case as a whole, so the loop after this one sees just the cases the run
    // never reached.
    expected.erase(found);
  }
  for (const auto& [label, results] : expected) {
    std::printf("case gone from the run: %s\n", label.c_str());
    ++unmatched;
  }
  std::printf("%d results compared over %zu cases: %d differ, %d not matched\n", compared, table.size(),
              differ, unmatched);
  // An unmatched entry fails the check as a differing one does, so new cases need a regenerated
  // table.
  return differ || unmatched ? 1 : 0;
}

}  // namespace

// Exit status: 0 for success, 1 for a difference or a file that could not be written, 2 for wrong
// usage, the wrong libraries, a repeated label or an unreadable table.
int main(int argc, char** argv) {
  const bool ok = (argc == 3 || argc == 4) &&
                  (std::strcmp(argv[1], "--write") == 0 || std::strcmp(argv[1], "--check") == 0);
  if (ok && argc == 4) {
    bool known = false;
    // Accepts the names that name() gives to the kinds of garbage, and sets the global before
    // generate() reads it through record().
    for (Garbage g : kAllGarbage)
      if (std::strcmp(argv[3], name(g)) == 0) work_garbage = g, known = true;
    if (!known) return std::fprintf(stderr, "unknown garbage %s\n", argv[3]), 2;
  }
  if (!ok) {
    std::fprintf(stderr, "usage: %s --write|--check TABLE [zero|nan|huge|random]\n", argv[0]);
    return 2;
  }
  // Applies to --write as well as --check and comes before any case is run, so a table made with
  // other libraries is not written.
  if (!reference_blas_loaded()) return 2;
  generate();
  if (std::strcmp(argv[1], "--write") == 0) {
    std::ofstream out(argv[2]);
    write(out);
    std::printf("%zu cases written to %s\n", table.size(), argv[2]);
    // A file that could not be opened leaves the stream in a failed state, which gives status 1.
    return out ? 0 : 1;
  }
  return check(argv[2]);
}
