#include "data/charger_route_legs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core_search/great_circle.h"

namespace mirta {
namespace {

using core_search::kEarthRadiusM;

constexpr size_t kFanout = size_t{1} << RouteLegs::kFanoutBits;
// Legs per block: long enough that a station near the route is looked at for few
// blocks, short enough that a query stopping at its limit reads little past it.
constexpr size_t kBlockLevel = 2;
// Straight-line distances on the unit sphere are rounded to about 1e-16; the bounds
// below are widened by far more, so a leg is never skipped that the exact distance
// would keep.
constexpr double kChordSlack = 1e-12;
constexpr double kRelativeSlack = 1e-9;
// A foot this close to a leg's end counts as possibly on either side of it.
constexpr double kSideSlack = 1e-12;

// The straight-line distance between two points of the unit sphere that lie `metres`
// apart along it, widened past rounding.
double chord_of(double metres) {
  const double angle = std::min(std::numbers::pi, metres / kEarthRadiusM);
  return 2 * std::sin(angle / 2) * (1 + kRelativeSlack) + kChordSlack;
}

UnitVector scaled(const UnitVector& u, double k) { return {u.x * k, u.y * k, u.z * k}; }

}  // namespace

RouteLegs::RouteLegs(std::span<const ChargerPosition> route, double corridor_m)
    : corridor_m_(corridor_m), corridor_chord_(chord_of(corridor_m)) {
  const size_t n = route.size() - 1;
  legs_.reserve(n);
  shapes_.reserve(n);
  start_along_.reserve(n + 1);
  std::vector<Ball> balls;
  balls.reserve(n);
  double along = 0;
  UnitVector end = unit_vector(route[0]);
  for (size_t i = 0; i < n; ++i) {
    const UnitVector start = end;
    end = unit_vector(route[i + 1]);
    const RouteLeg& leg = legs_.emplace_back(make_route_leg(route[i], route[i + 1], start, end));
    start_along_.push_back(along);
    along += leg.length_m;
    shapes_.push_back({cross(leg.normal, leg.a), cross(leg.b, leg.normal)});
    // The shorter arc lies within reach of its midpoint no farther than its ends; ends
    // almost opposite leave the arc's side unknown, and the whole sphere is kept.
    const UnitVector mid{leg.a.x + leg.b.x, leg.a.y + leg.b.y, leg.a.z + leg.b.z};
    const double length = std::sqrt(dot(mid, mid));
    if (length < 1e-3) {
      balls.push_back({{0, 0, 0}, 1 + kChordSlack});
    } else {
      const UnitVector center = scaled(mid, 1 / length);
      const double radius = std::sqrt(std::max(distance2(center, leg.a), distance2(center, leg.b)));
      balls.push_back({center, radius * (1 + kRelativeSlack) + kChordSlack});
    }
  }
  start_along_.push_back(along);
  levels_.push_back(std::move(balls));
  while (levels_.back().size() > 1) {
    const std::vector<Ball>& below = levels_.back();
    std::vector<Ball> here;
    here.reserve((below.size() + kFanout - 1) / kFanout);
    for (size_t first = 0; first < below.size(); first += kFanout) {
      const size_t end = std::min(below.size(), first + kFanout);
      UnitVector center{0, 0, 0};
      for (size_t c = first; c < end; ++c) {
        center = {center.x + below[c].center.x, center.y + below[c].center.y,
                  center.z + below[c].center.z};
      }
      center = scaled(center, 1.0 / static_cast<double>(end - first));
      double radius = 0;
      for (size_t c = first; c < end; ++c) {
        radius = std::max(radius, std::sqrt(distance2(center, below[c].center)) + below[c].radius);
      }
      here.push_back({center, radius * (1 + kRelativeSlack) + kChordSlack});
    }
    levels_.push_back(std::move(here));
  }
  block_level_ = std::min(kBlockLevel, levels_.size() - 1);
}

double RouteLegs::ball_bound(const Ball& ball, const UnitVector& p) const {
  return std::sqrt(distance2(p, ball.center)) - ball.radius;
}

// At most the squared straight-line distance from `p` to the point of leg `l` that
// leg_distance measures to (up to rounding, which the callers' slack covers).
double RouteLegs::leg_bound2(size_t l, const UnitVector& p) const {
  const RouteLeg& leg = legs_[l];
  const double ends = std::min(distance2(p, leg.a), distance2(p, leg.b));
  const UnitVector& n = leg.normal;
  if (n.x == 0 && n.y == 0 && n.z == 0) return ends;
  // leg_distance measures off the arc only when the foot on the arc's circle lies
  // between its ends: both side products are then at least 0.
  if (dot(p, shapes_[l].start_side) < -kSideSlack || dot(p, shapes_[l].end_side) < -kSideSlack) {
    return ends;
  }
  // Off the circle by asin(|p.n|): as a squared chord, 2 - 2 cos, written without
  // cancellation.
  const double off = dot(p, n);
  const double x = std::min(1.0, off * off);
  return std::min(ends, 2 * x / (1 + std::sqrt(1 - x)));
}

std::optional<RouteLegs::Closest> RouteLegs::closest(const ChargerPosition& s, const UnitVector& p,
                                                     Scratch& scratch) const {
  std::optional<Closest> best;
  double reach = corridor_chord_;
  auto& stack = scratch.stack;
  stack.clear();
  const size_t top = levels_.size() - 1;
  stack.push_back({top, 0, ball_bound(levels_[top][0], p)});
  while (!stack.empty()) {
    const Scratch::Entry e = stack.back();
    stack.pop_back();
    if (e.bound > reach) continue;
    if (e.level == 0) {
      if (std::sqrt(leg_bound2(e.index, p)) > reach) continue;
      const LegDistance d = leg_distance(legs_[e.index], s);
      if (!best || d.off_m < best->d.off_m || (d.off_m == best->d.off_m && e.index < best->leg)) {
        best = Closest{e.index, d};
        reach = std::min(corridor_chord_, chord_of(d.off_m));
      }
      continue;
    }
    // Children nearest first: the first legs tried are likely the closest, and the
    // reach shrinks before the others are looked at.
    const std::vector<Ball>& below = levels_[e.level - 1];
    const size_t first = e.index * kFanout;
    const size_t end = std::min(below.size(), first + kFanout);
    const size_t mark = stack.size();
    for (size_t c = first; c < end; ++c) {
      const double bound = ball_bound(below[c], p);
      if (bound <= reach) stack.push_back({e.level - 1, c, bound});
    }
    std::sort(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end(),
              [](const Scratch::Entry& a, const Scratch::Entry& b) { return a.bound > b.bound; });
  }
  if (!best || !(best->d.off_m <= corridor_m_)) return std::nullopt;
  return best;
}

bool RouteLegs::may_reach_block(size_t b, const UnitVector& p) const {
  return ball_bound(levels_[block_level_][b], p) <= corridor_chord_;
}

RouteLegs::Cap RouteLegs::block_cap(size_t b) const {
  const Ball& ball = levels_[block_level_][b];
  const double reach = ball.radius + corridor_chord_;
  const double length = std::sqrt(dot(ball.center, ball.center));
  // A point q of the sphere with |q - c| <= reach lies at an angle from c's direction
  // whose cosine is at least (1 + |c|^2 - reach^2) / (2 |c|).
  const double cosine = length < 1e-9 ? -1 : (1 + length * length - reach * reach) / (2 * length);
  if (cosine <= -1) return {{0, 0}, INFINITY};
  const double angle = std::acos(std::min(1.0, cosine));
  const UnitVector c = scaled(ball.center, 1 / length);
  const double to_deg = 180 / std::numbers::pi;
  return {{std::asin(std::clamp(c.z, -1.0, 1.0)) * to_deg, std::atan2(c.y, c.x) * to_deg},
          angle * kEarthRadiusM * (1 + kRelativeSlack) + 1};
}

}  // namespace mirta
