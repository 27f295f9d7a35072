// Test clips for the reuse of unchanged regions in frameloom-upscale, drawn
// here and encoded with x264 at CRF 20, 640x360, 25 fps:
//
//  anime.mp4 (10 s) — drawn like a cartoon: flat colours with dark outlines.
//    0-4 s   a character walks across a still street scene; it moves every
//            second frame (animated "on twos") and its mouth changes every
//            third frame;
//    4-8 s   a talking head in front of a still room: only the mouth (every
//            third frame) and a blink now and then;
//    8-10 s  a two-second pan across a landscape: every pixel moves.
//  camera.mp4 (4 s) — like filmed footage: fine texture drifting by a
//    fraction of a pixel per frame and sensor noise that differs in every
//    frame, so nothing stays the same.
//
// Usage: make_reuse_clips OUTPUT-FOLDER [ffmpeg]

#include "childprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Every frame and background has this size, and the Encoder passes the same numbers to ffmpeg, so
// a raw frame is 640 × 360 × 3 = 691200 bytes; clip lengths are counted in seconds of 25 frames.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFramesPerSecond = 25;

struct Colour
{
    std::uint8_t r, g, b;
};

// Colour of the outline band that draw paints, and the fill of pupils, closed eyes and the shut
// mouth.
constexpr Colour kOutline{28, 22, 30};

// An RGB picture stored row by row, three bytes per pixel with no padding, in the rgb24 layout the
// Encoder declares to ffmpeg.
class Canvas
{
public:
    Canvas(int width, int height, Colour fill)
        : m_width(width), m_height(height), m_pixels(std::size_t(width) * height * 3)
    {
        for (std::size_t i = 0; i < m_pixels.size(); i += 3) {
            m_pixels[i] = fill.r;
            m_pixels[i + 1] = fill.g;
            m_pixels[i + 2] = fill.b;
        }
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<std::uint8_t> &pixels() const { return m_pixels; }
    // Points at the red byte of (x, y) with no range check, so callers keep the point inside, as
    // blend does before calling it.
    std::uint8_t *pixel(int x, int y) { return &m_pixels[(std::size_t(y) * m_width + x) * 3]; }

    // Mixes c into the pixel by alpha: 0 leaves it and 1 replaces it. For a red byte of 100, c.r
    // of 200 and alpha 0.25, the result is lround(100 + 100 × 0.25) = 125. Points off the canvas
    // and alphas at or below zero are ignored, so shapes may reach past the edges.
    void blend(int x, int y, Colour c, float alpha)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height || alpha <= 0.f)
            return;
        std::uint8_t *p = pixel(x, y);
        const float a = std::min(alpha, 1.f);
        p[0] = std::uint8_t(std::lround(p[0] + (c.r - p[0]) * a));
        p[1] = std::uint8_t(std::lround(p[1] + (c.g - p[1]) * a));
        p[2] = std::uint8_t(std::lround(p[2] + (c.b - p[2]) * a));
    }

    // The part of a wider picture starting at column `x0`.
    Canvas crop(int x0, int width) const
    {
        // Needs x0 + width within the source width, because each row copies width × 3 contiguous
        // bytes starting at column x0.
        Canvas part(width, m_height, Colour{0, 0, 0});
        for (int y = 0; y < m_height; ++y)
            std::copy_n(&m_pixels[(std::size_t(y) * m_width + x0) * 3], std::size_t(width) * 3,
                        part.pixel(0, y));
        return part;
    }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
};

// --- shapes as signed distances (negative inside), drawn with a one-pixel
// soft edge: a dark outline of `line` pixels, then the flat fill inside it.

struct Ellipse
{
    float cx, cy, rx, ry;
    float operator()(float x, float y) const
    {
        // Estimates signed distance as (k − 1) divided by the length of k's gradient, which is k2
        // / k. Here k is 1 on the ellipse. The value is zero on the outline, negative inside and
        // close to a pixel distance near the edge. At the exact centre the gradient vanishes, so
        // the smaller radius is returned negated instead.
        const float px = (x - cx) / rx, py = (y - cy) / ry;
        const float k = std::hypot(px, py);
        const float k2 = std::hypot(px / rx, py / ry);
        return k2 > 0 ? k * (k - 1.f) / k2 : -std::min(rx, ry);
    }
    float left() const { return cx - rx; }
    float right() const { return cx + rx; }
    float top() const { return cy - ry; }
    float bottom() const { return cy + ry; }
};

struct RoundedBox
{
    float x0, y0, x1, y1, radius;
    float operator()(float x, float y) const
    {
        // Signed distance to a box whose corners are rounded by radius: hx and hy are half sizes,
        // and q is how far the point lies past the box shrunk by radius. For the box 0..10 with
        // radius 2 at (5, 5): qx = qy = −3, so the result is −3 − 2 = −5, five pixels inside.
        const float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
        const float qx = std::abs(x - (x0 + hx)) - hx + radius;
        const float qy = std::abs(y - (y0 + hy)) - hy + radius;
        return std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) -
               radius;
    }
    float left() const { return x0; }
    float right() const { return x1; }
    float top() const { return y0; }
    float bottom() const { return y1; }
};

// A convex polygon given clockwise on screen (y down).
struct Polygon
{
    // Vertices in clockwise order; the last one joins back to the first.
    std::vector<std::pair<float, float>> points;
    float operator()(float x, float y) const
    {
        float d = -1e9f;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto [ax, ay] = points[i];
            const auto [bx, by] = points[(i + 1) % points.size()];
            const float ex = bx - ax, ey = by - ay;
            const float length = std::hypot(ex, ey);
            // For clockwise points with y down, this cross product over the edge length is the
            // signed distance to the edge's line, positive outside. For the square (0,0), (10,0),
            // (10,10), (0,10), the point (5, 5) gets −5 from the first edge. The largest value
            // over all edges is negative only inside every edge.
            d = std::max(d, ((x - ax) * ey - (y - ay) * ex) / length);
        }
        return d;
    }
    float left() const { return extreme(true, false); }
    float right() const { return extreme(true, true); }
    float top() const { return extreme(false, false); }
    float bottom() const { return extreme(false, true); }

private:
    // Smallest or largest vertex x or y, giving draw the bounding box it scans.
    float extreme(bool horizontal, bool largest) const
    {
        float value = largest ? -1e9f : 1e9f;
        for (const auto &[x, y] : points)
            value =
                largest ? std::max(value, horizontal ? x : y) : std::min(value, horizontal ? x : y);
        return value;
    }
};

template <typename Shape> void draw(Canvas &canvas, const Shape &shape, Colour fill, float line = 3)
{
    const int x0 = std::max(0, int(std::floor(shape.left() - line - 2)));
    const int x1 = std::min(canvas.width() - 1, int(std::ceil(shape.right() + line + 2)));
    const int y0 = std::max(0, int(std::floor(shape.top() - line - 2)));
    const int y1 = std::min(canvas.height() - 1, int(std::ceil(shape.bottom() + line + 2)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Distance is sampled at the pixel centre.
            const float d = shape(x + 0.5f, y + 0.5f);
            if (line > 0)
                canvas.blend(x, y, kOutline, std::clamp(0.5f - (d - line / 2), 0.f, 1.f));
            // Fill goes on after the outline, so it covers the inner half of the outline's ramp.
            canvas.blend(x, y, fill, std::clamp(0.5f - (d + line / 2), 0.f, 1.f));
        }
    }
}

// --- the street scene and the walking character

void drawHouse(Canvas &c, float x, float groundY, float w, float h, Colour wall, Colour roof)
{
    // Later draws cover earlier ones: wall, roof, door, then two windows on the wall.
    draw(c, RoundedBox{x, groundY - h, x + w, groundY, 2}, wall);
    // Left eave, apex and right eave run clockwise on screen, as Polygon needs; the roof overhangs
    // the wall by 12 pixels on each side.
    draw(c,
         Polygon{{{x - 12, groundY - h},
                  {x + w / 2, groundY - h - w * 0.45f},
                  {x + w + 12, groundY - h}}},
         roof);
    draw(c, RoundedBox{x + w * 0.4f, groundY - h * 0.45f, x + w * 0.6f, groundY, 3},
         Colour{120, 72, 48});
    for (float wx : {x + w * 0.12f, x + w * 0.68f})
        draw(c, RoundedBox{wx, groundY - h * 0.8f, wx + w * 0.2f, groundY - h * 0.55f, 2},
             Colour{180, 220, 240}, 2.5f);
}

void drawTree(Canvas &c, float x, float groundY, float size)
{
    draw(c, RoundedBox{x - size * 0.12f, groundY - size * 1.1f, x + size * 0.12f, groundY, 3},
         Colour{122, 84, 52});
    draw(c, Ellipse{x, groundY - size * 1.35f, size * 0.6f, size * 0.5f}, Colour{70, 150, 72});
    draw(c, Ellipse{x - size * 0.3f, groundY - size * 1.1f, size * 0.35f, size * 0.3f},
         Colour{82, 166, 80});
}

Canvas streetBackground()
{
    Canvas c(kWidth, kHeight, Colour{150, 200, 240});
    draw(c, Ellipse{110, 60, 60, 20}, Colour{250, 250, 252}, 2);
    draw(c, Ellipse{470, 45, 80, 24}, Colour{250, 250, 252}, 2);
    draw(c, Ellipse{180, 250, 260, 90}, Colour{120, 190, 110});
    draw(c, Ellipse{520, 255, 240, 80}, Colour{108, 178, 100});
    drawHouse(c, 60, 262, 130, 100, Colour{236, 214, 170}, Colour{190, 70, 60});
    drawHouse(c, 420, 262, 150, 110, Colour{214, 226, 236}, Colour{80, 90, 150});
    drawTree(c, 280, 262, 70);
    // Ground and path boxes reach 10 pixels past the frame, so only their top edges show an
    // outline.
    draw(c, RoundedBox{-10, 258, kWidth + 10, kHeight + 10, 0}, Colour{214, 196, 150});
    draw(c, RoundedBox{-10, 300, kWidth + 10, 318, 0}, Colour{196, 178, 134}, 2);
    return c;
}

// pose's parity picks the stride; mouth 0, 1 or 2 picks how far the mouth opens.
void drawWalker(Canvas &c, float x, int pose, int mouth)
{
    // Drawn around (x, feet), `k` times the size of the sketch's numbers.
    const float feet = 340, k = 1.3f;
    // Sketch coordinates count dy upward from the feet, so they are subtracted from the screen y.
    auto at = [&](float dx, float dy) {
        return std::pair<float, float>{x + k * dx, feet - k * dy};
    };
    auto box = [&](float dx0, float dy0, float dx1, float dy1, float radius) {
        return RoundedBox{x + k * dx0, feet - k * dy0, x + k * dx1, feet - k * dy1, k * radius};
    };
    // A 16-pixel swing that changes sign with pose parity. Each leg and arm moves its far end by
    // +swing or −swing, so limbs alternate between steps.
    const float swing = pose % 2 == 0 ? 16.f : -16.f;
    const Colour skin{252, 214, 186}, shirt{230, 90, 80}, trousers{60, 80, 140};
    // Legs and arms in a stride that flips with every step.
    draw(c, Polygon{{at(-14, 80), at(-2, 80), at(-2 + swing, 0), at(-16 + swing, 0)}}, trousers);
    draw(c, Polygon{{at(2, 80), at(14, 80), at(16 - swing, 0), at(2 - swing, 0)}}, trousers);
    draw(c, box(-28, 170, 28, 72, 12), shirt);
    draw(c, Polygon{{at(-30, 160), at(-20, 164), at(-22 - swing, 96), at(-34 - swing, 98)}}, shirt,
         2.5f);
    draw(c, Polygon{{at(20, 164), at(30, 160), at(34 + swing, 98), at(22 + swing, 96)}}, shirt,
         2.5f);
    // Head: face, hair, eyes, mouth.
    draw(c, Ellipse{x, feet - k * 205, k * 34, k * 38}, skin);
    draw(c, Ellipse{x, feet - k * 232, k * 36, k * 16}, Colour{90, 56, 40});
    for (float ex : {-12.f, 12.f})
        draw(c, Ellipse{x + k * ex, feet - k * 208, k * 4, k * 7}, kOutline, 0);
    // Vertical mouth radius of 1.5, 5 or 9 sketch units.
    const float open = mouth == 0 ? 1.5f : mouth == 1 ? 5.f : 9.f;
    draw(c, Ellipse{x, feet - k * 185, k * 9, k * open}, Colour{200, 70, 80}, 2);
}

// --- the room and the talking head

Canvas roomBackground()
{
    Canvas c(kWidth, kHeight, Colour{236, 226, 200});
    draw(c, RoundedBox{-10, 290, kWidth + 10, kHeight + 10, 0}, Colour{170, 130, 96});
    draw(c, RoundedBox{40, 50, 190, 190, 4}, Colour{170, 210, 235});
    draw(c, RoundedBox{112, 50, 118, 190, 0}, Colour{240, 240, 240}, 2);
    draw(c, RoundedBox{40, 116, 190, 122, 0}, Colour{240, 240, 240}, 2);
    draw(c, RoundedBox{470, 70, 590, 150, 2}, Colour{240, 200, 120});
    draw(c, Ellipse{530, 110, 30, 22}, Colour{210, 110, 90}, 2);
    draw(c, RoundedBox{450, 220, 620, 232, 2}, Colour{150, 104, 70});
    draw(c, RoundedBox{470, 190, 490, 220, 2}, Colour{90, 130, 190});
    draw(c, RoundedBox{495, 180, 512, 220, 2}, Colour{200, 80, 90});
    return c;
}

// The face talks: a new mouth every third frame, the eyebrows up or down
// with the words, the eyes looking aside now and then and blinking.
void drawTalkingHead(Canvas &c, int mouth, bool eyesClosed, bool browsUp, float gaze)
{
    // Centre of the face in screen pixels; body, neck, hair and face are drawn back to front
    // around it.
    const float cx = 320, cy = 190;
    const Colour skin{252, 218, 192}, hair{60, 44, 70};
    draw(c, RoundedBox{cx - 150, cy + 120, cx + 150, kHeight + 20, 60}, Colour{90, 150, 120});
    draw(c, RoundedBox{cx - 30, cy + 80, cx + 30, cy + 140, 10}, skin);
    draw(c, Ellipse{cx, cy - 40, 130, 110}, hair);
    draw(c, Ellipse{cx, cy + 10, 105, 120}, skin);
    draw(c,
         Polygon{{{cx - 110, cy - 60},
                  {cx - 20, cy - 120},
                  {cx + 110, cy - 60},
                  {cx + 60, cy - 50},
                  {cx - 80, cy - 40}}},
         hair);
    // For each eye, the brow sits 8 pixels higher when browsUp.
    for (float ex : {cx - 42, cx + 42}) {
        const float brow = browsUp ? cy - 46 : cy - 38;
        draw(c, RoundedBox{ex - 20, brow, ex + 20, brow + 5, 2}, hair, 0);
        // A closed eye is a dark bar in place of the white, iris, pupil and highlight.
        if (eyesClosed) {
            draw(c, RoundedBox{ex - 20, cy - 2, ex + 20, cy + 3, 2}, kOutline, 0);
            continue;
        }
        draw(c, Ellipse{ex, cy, 20, 24}, Colour{255, 255, 255}, 3);
        // gaze shifts iris, pupil and highlight sideways inside the fixed white of the eye.
        draw(c, Ellipse{ex + gaze, cy + 3, 11, 15}, Colour{70, 110, 170}, 2);
        draw(c, Ellipse{ex + gaze, cy + 4, 5, 7}, kOutline, 0);
        draw(c, Ellipse{ex + gaze - 4, cy - 3, 3, 3}, Colour{255, 255, 255}, 0);
    }
    draw(c, Polygon{{{cx - 4, cy + 30}, {cx + 6, cy + 48}, {cx - 6, cy + 50}}},
         Colour{236, 190, 170}, 1.5f);
    // The mouth cycles through four shapes, one change every third frame.
    switch (mouth % 4) {
    // Shapes: a shut line, a small open mouth, a wide mouth with a tongue, and a round one.
    case 0:
        draw(c, RoundedBox{cx - 22, cy + 72, cx + 22, cy + 76, 2}, kOutline, 0);
        break;
    case 1:
        draw(c, Ellipse{cx, cy + 74, 22, 9}, Colour{170, 60, 70});
        break;
    case 2:
        draw(c, Ellipse{cx, cy + 76, 26, 17}, Colour{170, 60, 70});
        draw(c, Ellipse{cx, cy + 84, 14, 6}, Colour{236, 120, 130}, 0);
        break;
    default:
        draw(c, Ellipse{cx, cy + 76, 12, 13}, Colour{170, 60, 70});
        break;
    }
}

// --- a wide landscape to pan across

Canvas landscape(int width)
{
    // A sky-filled canvas of any width. Clouds and hills repeat every 190 pixels, with offsets
    // from small modular sums, so one width always gives the same picture and it varies along its
    // length.
    Canvas c(width, kHeight, Colour{160, 206, 244});
    // The loop runs 200 pixels past the width, so hills centred beyond the right edge still cover
    // it.
    for (int i = 0; i * 190 < width + 200; ++i) {
        const float x = float(i * 190 + (i * 37) % 60);
        draw(c, Ellipse{x, 70.f + float((i * 53) % 40), 60, 18}, Colour{250, 250, 252}, 2);
        draw(c, Ellipse{x + 60, 250, 200, 95.f + float((i * 29) % 30)},
             i % 2 ? Colour{118, 188, 108} : Colour{100, 172, 96});
    }
    draw(c, RoundedBox{-10, 270, float(width + 10), kHeight + 10, 0}, Colour{126, 180, 90});
    for (int i = 0; i * 150 < width; ++i) {
        const float x = float(i * 150 + 40);
        // Every third slot, starting with the second, holds a house; the others hold trees of size
        // 50 to 74.
        if (i % 3 == 1)
            drawHouse(c, x, 290, 100, 80, Colour{240, 220, 180}, Colour{170, 80, 60});
        else
            drawTree(c, x + 40, 292, 50.f + float((i * 17) % 25));
    }
    // Fence posts every 24 pixels along the whole width, with a rail drawn over them.
    for (int x = 0; x < width; x += 24)
        draw(c, RoundedBox{float(x), 300, float(x + 6), 340, 1}, Colour{230, 220, 200}, 2);
    draw(c, RoundedBox{-10, 312, float(width + 10), 318, 0}, Colour{230, 220, 200}, 2);
    return c;
}

// --- the camera-like clip

std::uint32_t hash(std::uint32_t x)
{
    // Integer mixing: the shift-xors and multiplies spread each input bit over the output, so
    // neighbouring inputs give unrelated values. It serves both the lattice values and the grain.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Smooth value noise on a lattice of `cell` pixels.
float valueNoise(float x, float y, float cell, std::uint32_t seed)
{
    const float fx = x / cell, fy = y / cell;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    const float tx = fx - float(ix), ty = fy - float(iy);
    // The value at lattice corner (i, j) is the hash of the corner and seed, low 16 bits scaled to
    // 0..1, so different seeds give independent layers.
    auto at = [seed](int i, int j) {
        return float(hash(std::uint32_t(i) * 73856093U ^ std::uint32_t(j) * 19349663U ^ seed) &
                     0xffff) /
               65535.f;
    };
    // Smoothstep of the position inside the cell, so the blend has zero slope at lattice lines.
    // The values are interpolated along x on the top and bottom edges, then between those along y.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
    const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
    return top + (bottom - top) * sy;
}

// Both the drift and the grain change every pixel from frame to frame.
Canvas cameraFrame(int frame)
{
    Canvas c(kWidth, kHeight, Colour{0, 0, 0});
    // The view drifts slowly, by a fraction of a pixel per frame.
    const float dx = 0.7f * float(frame), dy = 0.3f * float(frame);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) + dx, v = float(y) + dy;
            // The weights sum to 1, so shape stays within 0..1, from broad forms 90 pixels across
            // down to detail 2.5 pixels across.
            const float shape = 0.5f * valueNoise(u, v, 90, 1) + 0.22f * valueNoise(u, v, 30, 2) +
                                0.14f * valueNoise(u, v, 8, 3) + 0.14f * valueNoise(u, v, 2.5f, 4);
            // Fine regular detail, like fabric or foliage.
            const float detail = 0.08f * std::sin(u * 1.9f) * std::sin(v * 2.3f);
            const float base[3] = {0.25f + 0.6f * shape + detail,
                                   0.2f + 0.55f * valueNoise(u, v, 120, 5) + 0.2f * shape,
                                   0.15f + 0.5f * (1 - shape) + detail};
            std::uint8_t *p = c.pixel(x, y);
            for (int k = 0; k < 3; ++k) {
                // Sensor noise, new in every frame.
                const std::uint32_t h =
                    hash(std::uint32_t((frame * kHeight + y) * kWidth + x) * 3U + std::uint32_t(k));
                // The hash input numbers each channel of each pixel in each frame separately. Two
                // 8-bit parts summed minus 255 give −1 to 1, most often near 0, so the grain moves
                // a channel by at most 8 levels.
                const float grain = (float(h & 0xff) + float((h >> 8) & 0xff) - 255.f) / 255.f;
                const float value = 255.f * base[k] + 8.f * grain;
                // Clamped, because base plus grain can leave 0..255.
                p[k] = std::uint8_t(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
    return c;
}

// --- encoding

class Encoder
{
public:
    // ffmpeg reads raw rgb24 frames of the canvas size at 25 fps from its standard input. It
    // writes H.264 at CRF 20 in yuv420p, overwriting the output, and prints only errors.
    Encoder(const std::string &ffmpeg, const std::filesystem::path &output)
        : m_process({ffmpeg,         "-v",
                     "error",        "-y",
                     "-f",           "rawvideo",
                     "-pix_fmt",     "rgb24",
                     "-s",           std::to_string(kWidth) + "x" + std::to_string(kHeight),
                     "-r",           std::to_string(kFramesPerSecond),
                     "-i",           "pipe:0",
                     "-c:v",         "libx264",
                     "-crf",         "20",
                     "-preset",      "medium",
                     "-pix_fmt",     "yuv420p",
                     output.string()},
                    ChildProcess::Pipe::ToChild)
    {
    }

    // Writes one frame's bytes; returns false once ffmpeg stops reading.
    bool add(const Canvas &frame)
    {
        return m_process.write(frame.pixels().data(), frame.pixels().size());
    }
    // Closing the pipe ends the input so ffmpeg finishes the file; returns true only when it
    // exited with 0.
    bool finish() { return m_process.finish(); }

private:
    ChildProcess m_process;
};

// Ten seconds: 100 walking frames, 100 talking frames and 50 panning frames. The loops stop at the
// first failed write.
bool makeAnime(const std::string &ffmpeg, const std::filesystem::path &output)
{
    Encoder encoder(ffmpeg, output);
    const Canvas street = streetBackground();
    const int second = kFramesPerSecond;
    bool ok = true;
    // Each frame starts from a copy of the background, so drawings never pile up and only the
    // walker differs.
    for (int f = 0; ok && f < 4 * second; ++f) {
        Canvas frame = street;
        // On twos: a new step every second frame; the mouth on threes.
        const int step = f / 2;
        // The walker moves 9 pixels per step: x is 90 at frame 0 and 90 + 9 × 49 = 531 at frame
        // 99. Its mouth, (f / 3) % 3, changes every third frame.
        drawWalker(frame, 90.f + 9.f * float(step), step, (f / 3) % 3);
        ok = encoder.add(frame);
    }
    const Canvas room = roomBackground();
    for (int f = 0; ok && f < 4 * second; ++f) {
        // A fresh copy again, so the still room is identical in every frame.
        Canvas frame = room;
        // Gaze holds for 16 frames at a time, cycling through 1, 6 and −5 pixels.
        const float gaze = (f / 16) % 3 == 1 ? 6.f : (f / 16) % 3 == 2 ? -5.f : 1.f;
        // The eyes close for frames 30 to 32 of every 40, the brows toggle every 6 frames, and the
        // mouth index f / 3 changes every third frame.
        drawTalkingHead(frame, f / 3, f % 40 >= 30 && f % 40 < 33, (f / 6) % 2 == 1, gaze);
        ok = encoder.add(frame);
    }
    const int pan = 6;
    // The wide picture is 640 + 6 × 2 × 25 = 940 pixels, enough for 50 crops 6 pixels apart: the
    // last starts at 294 and ends at 934.
    const Canvas wide = landscape(kWidth + pan * 2 * second);
    for (int f = 0; ok && f < 2 * second; ++f)
        ok = encoder.add(wide.crop(pan * f, kWidth));
    // finish runs before ok is tested, so ffmpeg is always waited for, even after a failed write.
    return encoder.finish() && ok;
}

bool makeCamera(const std::string &ffmpeg, const std::filesystem::path &output)
{
    Encoder encoder(ffmpeg, output);
    bool ok = true;
    // Four seconds, 100 frames, each computed from scratch.
    for (int f = 0; ok && f < 4 * kFramesPerSecond; ++f)
        ok = encoder.add(cameraFrame(f));
    return encoder.finish() && ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Exit code 2 means wrong arguments; 1 means encoding failed.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [ffmpeg]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // The optional second argument names the ffmpeg program; execvp searches PATH for a name
    // without a slash.
    const std::string ffmpeg = argc > 2 ? argv[2] : "ffmpeg";
    std::filesystem::create_directories(folder);
    // camera.mp4 is made only when anime.mp4 succeeded.
    if (!makeAnime(ffmpeg, folder / "anime.mp4") || !makeCamera(ffmpeg, folder / "camera.mp4")) {
        std::fprintf(stderr, "make_reuse_clips: %s failed to encode the clips\n", ffmpeg.c_str());
        return 1;
    }
    // On success, prints the two clip paths, one per line.
    std::printf("%s\n%s\n", (folder / "anime.mp4").c_str(), (folder / "camera.mp4").c_str());
    return 0;
}
