/*
 * Computes CSS easing and paints round glows with cairo. A cover function, such as one built on
 * blurred_disc, is sampled once into a GlowProfile; fill_glow turns the samples into gradient
 * stops, so drawing again does not repeat the sum.
 */
#include "framework/gtk/css_drawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace velto::framework::gtk {

double cubic_bezier(double x1, double y1, double x2, double y2, double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // The curve's x grows with its parameter for every CSS timing function: bisect for x = t.
  const auto at = [](double p1, double p2, double u) { return 3 * (1 - u) * (1 - u) * u * p1 + 3 * (1 - u) * u * u * p2 + u * u * u; };
  double low = 0, high = 1;
  // Forty halvings narrow the interval to about 1e-12, so no tolerance test is needed.
  for (int i = 0; i < 40; ++i) {
    const double mid = (low + high) / 2;
    (at(x1, x2, mid) < t ? low : high) = mid;
  }
  return at(y1, y2, (low + high) / 2);
}

double blurred_disc(double r, double radius, double sigma) {
  // Midpoint sum over a 64 by 64 grid on the disc's bounding square; sigma must not be 0, as it
  // divides.
  const double step = radius / 32;
  const double norm = step * step / (2 * M_PI * sigma * sigma);
  double sum = 0;
  for (double y = -radius + step / 2; y < radius; y += step) {
    for (double x = -radius + step / 2; x < radius; x += step) {
      if (x * x + y * y > radius * radius) continue;
      const double dx = r - x;
      sum += std::exp(-(dx * dx + y * y) / (2 * sigma * sigma));
    }
  }
  return std::min(1.0, sum * norm);
}

GlowProfile glow_profile(double inner, double reach, int stops, const std::function<double(double r)>& cover) {
  GlowProfile profile{inner, reach, {}};
  // Needs at least 2 stops: inner 10, reach 20 and 5 stops sample 10, 12.5, 15, 17.5 and 20.
  for (int i = 0; i < stops; ++i) profile.cover.push_back(cover(inner + (reach - inner) * i / (stops - 1)));
  profile.cover.back() = 0;
  return profile;
}

void fill_glow(cairo_t* cr, const GlowProfile& profile, double red, double green, double blue, double alpha) {
  cairo_pattern_t* glow = cairo_pattern_create_radial(0, 0, profile.inner, 0, 0, profile.reach);
  const auto stops = profile.cover.size();
  for (std::size_t i = 0; i < stops; ++i) {
    cairo_pattern_add_color_stop_rgba(glow, static_cast<double>(i) / static_cast<double>(stops - 1), red, green, blue,
                                      profile.cover[i] * alpha);
  }
  cairo_save(cr);
  // Both circles wind the same way, so the default winding rule would fill the inner one too;
  // even-odd leaves it unpainted.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_new_path(cr);
  cairo_arc(cr, 0, 0, profile.reach, 0, 2 * M_PI);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, profile.inner, 0, 2 * M_PI);
  cairo_set_source(cr, glow);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(glow);
}

}  // namespace velto::framework::gtk
