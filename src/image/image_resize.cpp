#include "image/image_resize.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <vector>

namespace vorn {
namespace {

// The source samples one output index reads along one axis, with their weights (summing to 1).
struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};
using TapsFor = std::function<void(uint32_t out_index, Taps& taps)>;

// Linear filter of support 1, stretched by the reduction ratio so that every source pixel
// contributes when shrinking.
TapsFor triangle_taps(uint32_t src_len, uint32_t dst_len) {
  const float ratio = static_cast<float>(src_len) / static_cast<float>(dst_len);
  const float scale = std::max(ratio, 1.0f);
  const float support = scale;
  return [=](uint32_t out, Taps& taps) {
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    const auto left = static_cast<int64_t>(std::clamp<int64_t>(
        static_cast<int64_t>(std::floor(centre - support)), 0, int64_t{src_len} - 1));
    const auto right = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + support)),
                                           left + 1, int64_t{src_len});
    const float origin = centre - 0.5f;  // kernel 0 sits at a pixel's own position
    taps.first = static_cast<uint32_t>(left);
    taps.weights.clear();
    float sum = 0;
    for (int64_t i = left; i < right; ++i) {
      const float x = std::fabs((static_cast<float>(i) - origin) / scale);
      const float w = x < 1.0f ? 1.0f - x : 0.0f;
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      for (float& w : taps.weights) w /= sum;
    } else {
      taps.weights.assign(taps.weights.size(), 1.0f / static_cast<float>(taps.weights.size()));
    }
  };
}

// Linear blend of the two source pixels whose centres lie around the output pixel's centre,
// the pixels at either end held beyond their centres. Used where an output cell is narrower
// than one source pixel: a cell mean there would repeat each source pixel and mark every
// source boundary with a line.
void enlarging_taps(uint32_t src_len, double ratio, uint32_t out, Taps& taps) {
  const double centre = (static_cast<double>(out) + 0.5) * ratio - 0.5;
  const double last = static_cast<double>(src_len - 1);
  if (centre <= 0 || centre >= last) {
    taps.first = centre <= 0 ? 0 : src_len - 1;
    taps.weights = {1.0f};
    return;
  }
  const double left = std::floor(centre);
  const auto fraction = static_cast<float>(centre - left);
  taps.first = static_cast<uint32_t>(left);
  taps.weights = {1.0f - fraction, fraction};
}

// Cell [out * ratio, (out + 1) * ratio): the mean of the whole source pixels starting inside
// it when it spans one source pixel or more; a linear blend when it is narrower (enlarging).
TapsFor area_taps(uint32_t src_len, uint32_t dst_len) {
  if (src_len < dst_len) {
    const double ratio = static_cast<double>(src_len) / static_cast<double>(dst_len);
    return [=](uint32_t out, Taps& taps) { enlarging_taps(src_len, ratio, out, taps); };
  }
  const float ratio = static_cast<float>(src_len) / static_cast<float>(dst_len);
  return [=](uint32_t out, Taps& taps) {
    const float lo_f = static_cast<float>(out) * ratio;
    const uint32_t lo = std::min(static_cast<uint32_t>(std::ceil(lo_f)), src_len - 1);
    const uint32_t hi = std::clamp(static_cast<uint32_t>(std::ceil(lo_f + ratio)), lo + 1, src_len);
    taps.first = lo;
    taps.weights.assign(hi - lo, 1.0f / static_cast<float>(hi - lo));
  };
}

template <class T>
T store_sample(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::round(v), 0.0f, kMax));
  }
}

// Along the rows: dst (dst_rows x row_len) from src (src_rows x row_len).
template <class In, class Out>
void resample_rows(const In* src, std::size_t row_len, Out* dst,
                   uint32_t dst_rows, const TapsFor& taps_for) {
  Taps taps;
  std::vector<float> acc(row_len);
  for (uint32_t out = 0; out < dst_rows; ++out) {
    taps_for(out, taps);
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t t = 0; t < taps.weights.size(); ++t) {
      const float w = taps.weights[t];
      const In* row = src + (taps.first + t) * row_len;
      for (std::size_t k = 0; k < row_len; ++k) acc[k] += w * static_cast<float>(row[k]);
    }
    Out* out_row = dst + out * row_len;
    for (std::size_t k = 0; k < row_len; ++k) out_row[k] = store_sample<Out>(acc[k]);
  }
}

// Along the columns of every row: dst (rows x dst_cols) from src (rows x src_cols).
template <class In, class Out>
void resample_columns(const In* src, uint32_t src_cols, Out* dst, uint32_t dst_cols,
                      uint32_t rows, uint8_t channels, const TapsFor& taps_for) {
  Taps taps;
  const std::size_t src_stride = std::size_t{src_cols} * channels;
  const std::size_t dst_stride = std::size_t{dst_cols} * channels;
  float acc[4];
  for (uint32_t out = 0; out < dst_cols; ++out) {
    taps_for(out, taps);
    for (uint32_t y = 0; y < rows; ++y) {
      const In* p = src + y * src_stride + std::size_t{taps.first} * channels;
      std::fill(acc, acc + channels, 0.0f);
      for (float w : taps.weights) {
        for (uint8_t c = 0; c < channels; ++c) acc[c] += w * static_cast<float>(p[c]);
        p += channels;
      }
      Out* q = dst + y * dst_stride + std::size_t{out} * channels;
      for (uint8_t c = 0; c < channels; ++c) q[c] = store_sample<Out>(acc[c]);
    }
  }
}

// Separable resampling through one float intermediate, in the order that keeps it smaller.
template <class T>
void resample(const T* src, uint32_t w, uint32_t h, uint8_t channels, T* dst, uint32_t nw,
              uint32_t nh, const TapsFor& x_taps, const TapsFor& y_taps) {
  if (uint64_t{w} * nh <= uint64_t{nw} * h) {
    std::vector<float> tmp(std::size_t{w} * channels * nh);
    resample_rows(src, std::size_t{w} * channels, tmp.data(), nh, y_taps);
    resample_columns(tmp.data(), w, dst, nw, nh, channels, x_taps);
  } else {
    std::vector<float> tmp(std::size_t{nw} * channels * h);
    resample_columns(src, w, tmp.data(), nw, h, channels, x_taps);
    resample_rows(tmp.data(), std::size_t{nw} * channels, dst, nh, y_taps);
  }
}

Result<Image> resample_image(const Image& image, uint32_t width, uint32_t height,
                             TapsFor (*taps_for)(uint32_t, uint32_t)) {
  if (image.width == width && image.height == height) return image;
  auto out = make_image(width, height, image.channels, image.bit_depth);
  if (!out) return out;
  const TapsFor x_taps = taps_for(image.width, width);
  const TapsFor y_taps = taps_for(image.height, height);
  try {
    if (image.bit_depth == 8) {
      resample(image.samples8.data(), image.width, image.height, image.channels,
               out->samples8.data(), width, height, x_taps, y_taps);
    } else {
      resample(image.samples16.data(), image.width, image.height, image.channels,
               out->samples16.data(), width, height, x_taps, y_taps);
    }
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while resizing");
  }
  return out;
}

uint32_t scaled_side(uint32_t side, double ratio) {
  const double scaled = std::round(static_cast<double>(side) * ratio);
  return static_cast<uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
}

}  // namespace

ImageSize fit_inside(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height) {
  const double ratio = std::min(static_cast<double>(box_width) / width,
                                static_cast<double>(box_height) / height);
  return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

Result<Image> resize_triangle(const Image& image, uint32_t width, uint32_t height) {
  return resample_image(image, width, height, triangle_taps);
}

Result<Image> resize_fit_triangle(const Image& image, uint32_t box_width, uint32_t box_height) {
  const ImageSize size = fit_inside(image.width, image.height, box_width, box_height);
  return resize_triangle(image, size.width, size.height);
}

Result<Image> reduce_area_average(const Image& image, uint32_t width, uint32_t height) {
  return resample_image(image, width, height, area_taps);
}

}  // namespace vorn
