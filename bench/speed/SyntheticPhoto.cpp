/*
 * Draws photo-like pictures from a 64-bit seed, plans a varied set of them and writes them out as
 * JPEG files. One random stream sets the horizon and colours, then fills the noise lattices, then
 * places shapes and strokes. The picture is then made row by row: a base colour, the shapes
 * painted over it, then noise, vignette and grain for each pixel. Since the stream is shared,
 * adding or moving one draw changes what is drawn after it.
 */
#include "SyntheticPhoto.h"

#include "JPEGImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace qvbench {

namespace {

// A stateless scramble in wrapping 64-bit arithmetic: equal inputs give equal outputs. Rng feeds
// it a stepping counter, the grain a number made from the pixel's position.
std::uint64_t Mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() { return Mix(state_ += 0x9E3779B97F4A7C15ull); }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

private:
    std::uint64_t state_;
};

// Value noise on a lattice of `cell` pixels, smoothly interpolated. A row is prepared
// once (interpolated along y), then each pixel costs one interpolation along x.
class NoiseOctave {
public:
    NoiseOctave(int width, int height, int cell, Rng& rng) : cell_(cell)
    {
        // Each pixel reads its own node and the next, so the lattice must reach past the last
        // pixel. With width 10 and cell 5, pixel 9 reads nodes 1 and 2 of 4.
        gw_ = width / cell + 2;
        gh_ = height / cell + 2;
        grid_.resize(static_cast<std::size_t>(gw_) * gh_);
        for (float& v : grid_)
            v = static_cast<float>(rng.Range(-1.0, 1.0));
        ix_.resize(width);
        sx_.resize(width);
        for (int x = 0; x < width; ++x) {
            ix_[x] = x / cell;
            sx_[x] = Smooth(static_cast<float>(x % cell) / static_cast<float>(cell));
        }
        row_.resize(gw_);
    }

    // Must run before At is used for a row, since At reads only the last row prepared. y must be
    // below the constructor's height, because lattice row iy + 1 is read too.
    void PrepareRow(int y)
    {
        const int iy = y / cell_;
        const float s = Smooth(static_cast<float>(y % cell_) / static_cast<float>(cell_));
        const float* a = &grid_[static_cast<std::size_t>(iy) * gw_];
        const float* b = a + gw_;
        for (int i = 0; i < gw_; ++i)
            row_[i] = a[i] + (b[i] - a[i]) * s;
    }

    float At(int x) const
    {
        const float a = row_[ix_[x]];
        return a + (row_[ix_[x] + 1] - a) * sx_[x];
    }

private:
    // The slope is zero at 0 and 1, so neighbouring cells join without a crease.
    static float Smooth(float f) { return f * f * (3.0f - 2.0f * f); }

    int cell_;
    int gw_ = 0;
    int gh_ = 0;
    std::vector<float> grid_;
    std::vector<int> ix_;
    std::vector<float> sx_;
    std::vector<float> row_;
};

struct Colour {
    float r, g, b;
};

Colour Lerp(Colour a, Colour b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

struct Shape {
    bool ellipse;
    double cx, cy, rx, ry;
    Colour top, bottom;  // shading from the shape's top to its bottom
    float texture;       // amplitude of the fine texture on it
};

// How much fine detail and grain there is decides how hard libjpeg's entropy coding
// works: these give files of about 2.3 bits per pixel at quality 92, as phone and camera
// pictures of that quality have. Far fewer bits would make decoding look cheaper than
// it is and flatter every ratio to the decode floor.
constexpr float LeafDetail = 1.0f;
constexpr float GrainLevels = 10.0f;  // triangular, +-levels
constexpr float ColourGrainLevels = 3.0f;

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// The window benchmark makes only the files it does not find, so a change to the drawing reaches
// its pictures only once the old files are gone.
qv::TBitmap MakeSyntheticPhoto(int width, int height, std::uint64_t seed)
{
    Rng rng(seed);
    qv::TBitmap bitmap(width, height);

    const float horizon = static_cast<float>(height * rng.Range(0.30, 0.60));
    // Braced initialisers are evaluated left to right, which fixes the order of the three draws;
    // as ordinary function arguments they could be drawn in any order.
    const Colour skyTop{static_cast<float>(rng.Range(40, 90)), static_cast<float>(rng.Range(80, 130)),
                        static_cast<float>(rng.Range(160, 230))};
    const Colour skyLow{static_cast<float>(rng.Range(170, 230)), static_cast<float>(rng.Range(180, 230)),
                        static_cast<float>(rng.Range(200, 245))};
    const Colour groundFar{static_cast<float>(rng.Range(70, 130)), static_cast<float>(rng.Range(90, 140)),
                           static_cast<float>(rng.Range(50, 100))};
    const Colour groundNear{static_cast<float>(rng.Range(60, 120)), static_cast<float>(rng.Range(50, 100)),
                            static_cast<float>(rng.Range(20, 60))};

    // Octaves from cloud-sized blotches down to a few pixels; their cell sizes are not
    // multiples of each other so no grid shows.
    const float scale = static_cast<float>(width) / 4000.0f;
    // Large cells grow with the picture: at width 6000 the scale is 1.5 and this cell 595. The
    // minimum keeps the cell from becoming zero, which would be divided by. The cells of 23, 5 and
    // 2 pixels stay fixed, so fine detail is alike at every size.
    NoiseOctave clouds(width, height, std::max(8, static_cast<int>(397 * scale)), rng);
    NoiseOctave medium(width, height, std::max(4, static_cast<int>(89 * scale)), rng);
    NoiseOctave fine(width, height, 23, rng);
    NoiseOctave grainy(width, height, 5, rng);
    NoiseOctave leaves(width, height, 2, rng);
    NoiseOctave tint(width, height, std::max(8, static_cast<int>(613 * scale)), rng);

    std::vector<Shape> shapes;
    const int objects = 18 + static_cast<int>(rng.Next() % 14);
    for (int i = 0; i < objects; ++i) {
        Shape s{};
        s.ellipse = rng.Uniform() < 0.5;
        s.cx = rng.Range(-0.05, 1.05) * width;
        s.cy = rng.Range(horizon / height - 0.1, 1.05) * height;
        s.rx = rng.Range(0.02, 0.22) * width;
        s.ry = rng.Range(0.02, 0.25) * height;
        const Colour base{static_cast<float>(rng.Range(20, 235)), static_cast<float>(rng.Range(20, 235)),
                          static_cast<float>(rng.Range(20, 235))};
        const float light = static_cast<float>(rng.Range(0.55, 1.0));
        s.top = base;
        s.bottom = {base.r * light, base.g * light, base.b * light};
        s.texture = static_cast<float>(rng.Range(4, 30));
        shapes.push_back(s);
    }
    // Poles, wires and branches: thin hard-edged strokes.
    const int strokes = 6 + static_cast<int>(rng.Next() % 8);
    for (int i = 0; i < strokes; ++i) {
        Shape s{};
        const bool upright = rng.Uniform() < 0.6;
        // Half the stroke's width: at width 4000 it is 2 to 10, for strokes about 4 to 20 pixels
        // across.
        const double thickness = rng.Range(1.0, 9.0) * scale + 1.0;
        s.ellipse = false;
        s.cx = rng.Range(0.0, 1.0) * width;
        s.cy = rng.Range(0.0, 1.0) * height;
        s.rx = upright ? thickness : rng.Range(0.1, 0.5) * width;
        s.ry = upright ? rng.Range(0.1, 0.5) * height : thickness;
        const float v = static_cast<float>(rng.Range(10, 60));
        s.top = s.bottom = {v, v * 0.9f, v * 0.8f};
        s.texture = 3;
        shapes.push_back(s);
    }

    // Grain is hashed from this and the pixel's position, so it does not depend on the order in
    // which pixels are visited.
    const std::uint64_t grainSeed = rng.Next();
    std::vector<Colour> colour(width);
    std::vector<float> texture(width);
    std::vector<float> vignetteX(width);
    for (int x = 0; x < width; ++x) {
        const float d = (2.0f * x - width) / width;
        vignetteX[x] = d * d;
    }

    for (int y = 0; y < height; ++y) {
        clouds.PrepareRow(y);
        medium.PrepareRow(y);
        fine.PrepareRow(y);
        grainy.PrepareRow(y);
        leaves.PrepareRow(y);
        tint.PrepareRow(y);

        Colour sky, ground;
        float baseTexture;
        if (y < horizon) {
            sky = Lerp(skyTop, skyLow, static_cast<float>(y) / horizon);
            baseTexture = 3.0f;
        } else {
            // The horizon lies at 0.30 to 0.60 of the height, so neither this divisor nor the
            // sky's is zero.
            ground = Lerp(groundFar, groundNear, (y - horizon) / (height - horizon));
            baseTexture = 26.0f;
        }
        const Colour base = y < horizon ? sky : ground;
        std::fill(colour.begin(), colour.end(), base);
        std::fill(texture.begin(), texture.end(), baseTexture);

        // Later shapes overwrite earlier ones, so the strokes, added last, lie on top.
        for (const Shape& s : shapes) {
            const double dy = (y - s.cy) / s.ry;
            if (dy <= -1.0 || dy >= 1.0)
                continue;
            const double half = s.ellipse ? s.rx * std::sqrt(1.0 - dy * dy) : s.rx;
            // Rounding both ends up covers cx - half up to, but not including, cx + half: with cx
            // 10 and half 2.5, pixels 8 to 12. A span outside the picture gives x0 >= x1 and
            // paints nothing.
            const int x0 = std::max(0, static_cast<int>(std::ceil(s.cx - half)));
            const int x1 = std::min(width, static_cast<int>(std::ceil(s.cx + half)));
            const Colour c = Lerp(s.top, s.bottom, static_cast<float>((dy + 1.0) / 2.0));
            for (int x = x0; x < x1; ++x) {
                colour[x] = c;
                texture[x] = s.texture;
            }
        }

        const float dy = (2.0f * y - height) / height;
        const float vy = dy * dy;
        std::uint8_t* out = bitmap.ScanLine(y);
        const bool inSky = y < horizon;
        for (int x = 0; x < width; ++x) {
            const float large = clouds.At(x);
            const float detail =
                medium.At(x) * 0.5f + fine.At(x) * 0.35f + grainy.At(x) * 0.3f + leaves.At(x) * LeafDetail;
            float lum = texture[x] * (large * 0.6f + detail);
            if (inSky)
                lum += 45.0f * std::max(0.0f, large - 0.2f);  // clouds
            // Full brightness in the centre, about 0.72 at the middle of an edge and 0.44 in the
            // corners.
            const float vignette = 1.0f - 0.28f * (vignetteX[x] + vy);
            const float warm = 10.0f * tint.At(x);

            // Sensor grain: a triangular distribution in luminance plus a little colour noise.
            const std::uint64_t h = Mix(grainSeed ^ (static_cast<std::uint64_t>(y) * 0x100000001B3ull + x));
            // Two bytes sum to 0 to 510, most often near 255; subtracting 255 and scaling gives
            // -10 to 10, centred on zero.
            const float g =
                (static_cast<float>(h & 0xFF) + static_cast<float>((h >> 8) & 0xFF) - 255.0f) * (GrainLevels / 255.0f);
            const float cr = (static_cast<float>((h >> 16) & 0xFF) - 127.5f) * (ColourGrainLevels / 127.5f);
            const float cb = (static_cast<float>((h >> 24) & 0xFF) - 127.5f) * (ColourGrainLevels / 127.5f);

            const Colour& c = colour[x];
            // Bytes are stored blue, green, red. Grain is added after the vignette, so it keeps
            // its full strength in the darkened corners.
            out[3 * x + 0] = ToByte((c.b + lum - warm) * vignette + g + cb);
            out[3 * x + 1] = ToByte((c.g + lum) * vignette + g);
            out[3 * x + 2] = ToByte((c.r + lum + warm) * vignette + g + cr);
        }
    }
    return bitmap;
}

PhotoPlan LargePhotoPlan() { return {"large-6000x4000.jpg", 6000, 4000, 0x51C0FFEEull}; }

std::vector<PhotoPlan> PhotoSetPlan(int count)
{
    // Landscape and portrait frames of the usual camera and phone proportions.
    static constexpr double aspects[] = {4.0 / 3, 3.0 / 2, 3.0 / 4, 16.0 / 9, 2.0 / 3, 1.0, 4.0 / 3, 9.0 / 16};
    std::vector<PhotoPlan> plans;
    for (int i = 0; i < count; ++i) {
        // With count 10 the sizes are 2, 4, 6 and so on to 20. A single picture is handled apart
        // because count - 1 would be a zero divisor.
        const double megapixels = count > 1 ? 2.0 + 18.0 * i / (count - 1) : 12.0;
        const double aspect = aspects[i % std::size(aspects)];
        PhotoPlan p;
        // Width squared is pixels times aspect: 12 megapixels at 4:3 gives the root of 16 million,
        // 4000, and then a height of 3000.
        p.Width = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 * aspect)));
        p.Height = static_cast<int>(std::lround(p.Width / aspect));
        p.Seed = 0xA11CE000ull + static_cast<std::uint64_t>(i);
        plans.push_back(p);
    }
    // A run sees the sizes mixed, as a real selection would be.
    Rng rng(20261215);
    // A Fisher-Yates shuffle with the local generator; std::shuffle may order differently under
    // another standard library. Seeds are already set, so each picture keeps its size and content.
    for (int i = count - 1; i > 0; --i)
        std::swap(plans[i], plans[rng.Next() % static_cast<std::uint64_t>(i + 1)]);
    // Named after the shuffle, so the numbers follow the order of the run.
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "photo-%02d-%dx%d.jpg", i + 1, plans[i].Width, plans[i].Height);
        plans[i].Name = name;
    }
    return plans;
}

void WriteSyntheticPhoto(const PhotoPlan& plan, const std::string& path)
{
    qv::TJPEGImage picture;
    picture.Assign(MakeSyntheticPhoto(plan.Width, plan.Height, plan.Seed));
    picture.SetCompressionQuality(PhotoQuality);
    // The process id keeps two runs from sharing a partial file. It sits beside the final file, so
    // the rename stays within one directory.
    const std::string partial = path + ".partial-" + std::to_string(getpid());
    picture.SaveToFile(partial);
    std::filesystem::rename(partial, path);
}

}  // namespace qvbench
