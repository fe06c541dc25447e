// The automatic settings' tables (data/FbAutoConfigTables.cpp):
// - the face-shape trees: 20 regression trees that vote for face slimming when the
//   lower face is wide against the eye distance. Each tree reads one x coordinate of
//   the image-right face contour, measured from the leftmost landmark in units of the
//   eye-centre distance (2^20), and is a balanced search over evenly spaced
//   thresholds whose leaves hold a logistic vote, 4096 / (1 + exp(-(x - centre) /
//   spread)). Nodes are numbered breadth first (children made as a pair), so the
//   index of every node is its position; inner nodes carry the mean vote of their
//   leaves (the walk ignores it), except the first tree's root, which is the given
//   node (0, 1, 2171683, 1, 2, 3125).
// - the eye-enlargement curves over the eye-openness index 0..1024, one per gender
//   class: shape-preserving cubic curves through the given anchors, single-peaked.
#include "tools/fbtablegen/fbtablegen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace fbtablegen {

namespace {

constexpr double kUnit = 1048576.0;  // one eye-centre distance

struct TreeDesign {
  int nodes;      // given node count
  int feature;    // index into the 24 features
  double centre;  // eye distances: the width at which the tree votes 2048
  double spread;  // eye distances
};

// Features 0..5 are the x of contour points 48, 49, 50, 47, 51, 52 (the contour runs
// from the image-right temple, point 47, down over the chin); the trees read points
// 49 (feature 1), 50 (2), 51 (4) and 52 (5), the cheek and jaw. Centres: the first
// tree's is given; the others lie one spread above the median width of the
// photographs' faces at that point (designed, see data/designed-tables.md), so that
// the vote sum reaches the decision only about two spreads (0.12 eye distances)
// above the median: a lower face wide against its eye distance.
constexpr double kSpread = 0.06;
constexpr TreeDesign kTrees[20] = {
    {275, 1, 2171683.0 / kUnit, kSpread}, {267, 2, 2.03, kSpread}, {263, 4, 1.86, kSpread},
    {275, 5, 1.63, kSpread},              {267, 2, 2.03, kSpread}, {265, 4, 1.86, kSpread},
    {273, 5, 1.63, kSpread},              {267, 1, 2.13, kSpread}, {269, 2, 2.03, kSpread},
    {287, 4, 1.86, kSpread},              {269, 5, 1.63, kSpread}, {269, 2, 2.03, kSpread},
    {285, 4, 1.86, kSpread},              {261, 5, 1.63, kSpread}, {283, 1, 2.13, kSpread},
    {285, 2, 2.03, kSpread},              {267, 4, 1.86, kSpread}, {271, 5, 1.63, kSpread},
    {265, 2, 2.03, kSpread},              {265, 4, 1.86, kSpread},
};
constexpr int kGivenCounts[20] = {275, 267, 263, 275, 267, 265, 273, 267, 269, 287,
                                  269, 269, 285, 261, 283, 285, 267, 271, 265, 265};
// Thresholds span centre +- kHalfSpan spreads.
constexpr double kHalfSpan = 4.0;

struct Node {
  int index, feature, threshold, left, right, value;
};

double Vote(double x, const TreeDesign& d) {
  return 4096.0 / (1.0 + std::exp(-(x - d.centre * kUnit) / (d.spread * kUnit)));
}

// The nodes of one tree: leaves 0..L-1 split by thresholds 0..L-2.
std::vector<Node> BuildTree(const TreeDesign& d) {
  const int leaves = (d.nodes + 1) / 2;
  const int cuts = leaves - 1;
  const double step = 2 * kHalfSpan * d.spread * kUnit / cuts;
  std::vector<int> t((size_t)cuts);
  for (int j = 0; j < cuts; ++j)
    t[(size_t)j] = (int)std::lround(d.centre * kUnit + (j - (cuts - 1) / 2.0) * step);
  std::vector<int> leafVote((size_t)leaves);
  for (int j = 0; j < leaves; ++j) {
    const double mid = j == 0            ? t[0] - step / 2
                       : j == leaves - 1 ? t[(size_t)cuts - 1] + step / 2
                                         : (t[(size_t)j - 1] + t[(size_t)j]) / 2.0;
    leafVote[(size_t)j] = (int)std::clamp(std::lround(Vote(mid, d)), 0L, 4096L);
  }
  struct Pending {
    int node, lo, hi;  // leaf range
  };
  std::vector<Node> nodes(1);
  std::deque<Pending> queue{{0, 0, leaves - 1}};
  while (!queue.empty()) {
    const Pending p = queue.front();
    queue.pop_front();
    Node& n = nodes[(size_t)p.node];
    n.index = p.node;
    long sum = 0;
    for (int j = p.lo; j <= p.hi; ++j) sum += leafVote[(size_t)j];
    n.value = (int)std::lround((double)sum / (p.hi - p.lo + 1));
    if (p.lo == p.hi) {
      n.feature = -1;
      n.threshold = -4096;
      n.left = n.right = -1;
      continue;
    }
    const int mid = (p.lo + p.hi) / 2;
    n.feature = d.feature;
    n.threshold = t[(size_t)mid];
    n.left = (int)nodes.size();
    n.right = n.left + 1;
    const int left = n.left, right = n.right;
    nodes.resize(nodes.size() + 2);
    queue.push_back({left, p.lo, mid});
    queue.push_back({right, mid + 1, p.hi});
  }
  return nodes;
}

int Depth(const std::vector<Node>& nodes, int at) {
  const Node& n = nodes[(size_t)at];
  if (n.left < 0) return 0;
  return 1 + std::max(Depth(nodes, n.left), Depth(nodes, n.right));
}

struct Curve {
  const char* name;
  std::vector<Anchor> anchors;
  int peak;      // the single peak's index
  int lastZero;  // entries up to this one are 0; later ones at least 1 (-1: none)
};

const Curve kCurves[2] = {
    {"gender class 8", {{0, 0}, {139, 0}, {256, 8}, {501, 100}, {768, 54}, {1024, 8}}, 501, 139},
    {"gender class 16", {{0, 1}, {256, 43}, {499, 150}, {768, 80}, {1024, 12}}, 499, -1},
};

}  // namespace

std::string AutoConfigTablesSource() {
  std::string s =
      "// Generated by tools/fbtablegen (fbtablegen autoconfig); do not edit by hand.\n"
      "// The automatic settings' face-shape trees and eye-enlargement curves: designed\n"
      "// (data/designed-tables.md).\n"
      "#include \"facelib/beautifier/FbAutoConfig.h\"\n"
      "\n"
      "namespace {\n";
  char buf[96];
  long total = 0;
  for (int k = 0; k < 20; ++k) {
    const TreeDesign& d = kTrees[k];
    if (d.nodes != kGivenCounts[k] || d.nodes % 2 == 0) {
      std::fprintf(stderr, "fbtablegen: tree %d has %d nodes, not %d\n", k, d.nodes, kGivenCounts[k]);
      return {};
    }
    std::vector<Node> nodes = BuildTree(d);
    if (k == 0) {
      if (nodes[0].feature != 1 || nodes[0].threshold != 2171683 || nodes[0].left != 1 ||
          nodes[0].right != 2) {
        std::fprintf(stderr, "fbtablegen: the first tree's root is not the given node\n");
        return {};
      }
      nodes[0].value = 3125;
    }
    if ((int)nodes.size() != d.nodes || Depth(nodes, 0) > 17) {
      std::fprintf(stderr, "fbtablegen: tree %d has %zu nodes or is deeper than 17\n", k,
                   nodes.size());
      return {};
    }
    for (const Node& n : nodes)
      if (n.feature >= 0 && (n.threshold < -14135 || n.threshold > 3100647)) {
        std::fprintf(stderr, "fbtablegen: tree %d threshold %d out of range\n", k, n.threshold);
        return {};
      }
    total += (long)nodes.size();
    std::snprintf(buf, sizeof buf, "\nconst FbTreeNode kTree%d[%d] = {\n", k, d.nodes);
    s += buf;
    for (const Node& n : nodes) {
      std::snprintf(buf, sizeof buf, "    {%d, %d, %d, %d, %d, %d},\n", n.index, n.feature,
                    n.threshold, n.left, n.right, n.value);
      s += buf;
    }
    s += "};\n";
  }
  if (total != 5428) {
    std::fprintf(stderr, "fbtablegen: %ld tree nodes, not 5428\n", total);
    return {};
  }
  s += "\n}  // namespace\n\nconst std::array<FbTreeDescriptor, kFbAutoConfigTreeCount> FbAutoConfigTrees = {{\n";
  for (int k = 0; k < 20; ++k) {
    std::snprintf(buf, sizeof buf, "    {kTree%d, %d},\n", k, kTrees[k].nodes);
    s += buf;
  }
  s += "}};\n\n"
       "const std::array<int32_t, kFbAutoConfigFeatureCount> FbAutoConfigFeatureIndex = {\n"
       "    96, 98, 100, 94, 102, 104, 18, 38, 48, 12, 36, 14,\n"
       "    116, 54, 118, 40, 22, 95, 46, 16, 4, 20, 50, 8};\n\n"
       "const std::array<std::array<uint8_t, kFbGenderTableSize>, 2> FbAutoConfigGenderTables = {{\n";
  for (const Curve& c : kCurves) {
    const std::vector<double> v = MonotoneSpline(c.anchors, 1025);
    std::vector<int> e(1040, 0);
    for (int i = 0; i <= 1024; ++i) {
      int b = (int)std::clamp(std::lround(v[(size_t)i]), 0L, 255L);
      if (c.lastZero >= 0) b = i <= c.lastZero ? 0 : std::max(b, 1);
      e[(size_t)i] = b;
    }
    for (const Anchor& a : c.anchors)
      if (e[(size_t)a.level] != (int)a.value) {
        std::fprintf(stderr, "fbtablegen: %s is %d at %d, not %g\n", c.name, e[(size_t)a.level],
                     a.level, a.value);
        return {};
      }
    // Single-peaked: rising (never falling) up to the peak, never rising after it.
    for (int i = 1; i <= 1024; ++i)
      if ((i <= c.peak && e[(size_t)i] < e[(size_t)i - 1]) ||
          (i > c.peak && e[(size_t)i] > e[(size_t)i - 1]) ||
          e[(size_t)i] > e[(size_t)c.peak]) {
        std::fprintf(stderr, "fbtablegen: %s is not single-peaked at %d\n", c.name, i);
        return {};
      }
    std::snprintf(buf, sizeof buf, "    // %s\n    {{\n", c.name);
    s += buf;
    for (int row = 0; row < 65; ++row) {
      s += "        ";
      for (int k = 0; k < 16; ++k) {
        std::snprintf(buf, sizeof buf, "%d,", e[(size_t)(row * 16 + k)]);
        s += buf;
        if (k < 15) s += ' ';
      }
      s += '\n';
    }
    s += "    }},\n";
  }
  s += "}};\n";
  return s;
}

}  // namespace fbtablegen
