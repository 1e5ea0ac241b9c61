// A HEIF grid image put together by hand: libheif 1.15's encoder writes no grids of its
// own (only a grid of one tile for an odd size), so each tile is coded as a picture of
// its own by libheif's encoder, its coded data and decoder configuration taken out of
// that file, and the tiles laid out behind one 'grid' item.

#include "HeifFixtures.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qvtest {

namespace {

// A box found in a buffer: its type and where its contents (after the header) lie.
struct Box {
    std::string type;
    std::size_t start = 0;  // of the whole box
    std::size_t body = 0;   // of its contents
    std::size_t end = 0;
};

std::uint32_t Read(const Bytes& bytes, std::size_t at, int size)
{
    if (at + static_cast<std::size_t>(size) > bytes.size())
        throw std::runtime_error("heif grid: a box runs past the end of the tile's file");
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// The boxes lying in [begin, end), one level deep.
std::vector<Box> Boxes(const Bytes& bytes, std::size_t begin, std::size_t end)
{
    std::vector<Box> boxes;
    for (std::size_t at = begin; at + 8 <= end;) {
        std::uint64_t size = Read(bytes, at, 4);
        Box box;
        box.type.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        box.start = at;
        box.body = at + 8;
        if (size == 1) {
            size = (std::uint64_t{Read(bytes, at + 8, 4)} << 32) | Read(bytes, at + 12, 4);
            box.body += 8;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < box.body - at || at + size > end)
            throw std::runtime_error("heif grid: a bad box size in the tile's file");
        box.end = at + static_cast<std::size_t>(size);
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

const Box& Find(const std::vector<Box>& boxes, const std::string& type)
{
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
    if (found == boxes.end())
        throw std::runtime_error("heif grid: the tile's file has no '" + type + "' box");
    return *found;
}

// What a grid needs of a tile's file: the coded item's bytes and its properties
// (decoder configuration, size, colour) as whole boxes.
struct Tile {
    Bytes data;
    std::vector<Bytes> properties;
};

// The coded image of a file libheif's encoder wrote: its one 'hvc1' item, which is the
// primary image or, where libheif padded the coded size, the one tile of a grid that
// crops it. Tiles must have the size they are coded at.
Tile TakeTile(const Bytes& file, int width, int height)
{
    const std::vector<Box> top = Boxes(file, 0, file.size());
    const Box& meta = Find(top, "meta");
    const std::vector<Box> inMeta = Boxes(file, meta.body + 4, meta.end);  // meta is a full box
    const Box& iinf = Find(inMeta, "iinf");
    std::uint32_t coded = 0;
    for (const Box& infe : Boxes(file, iinf.body + 6, iinf.end))  // version 0: a 16-bit count
        if (infe.type == "infe" && file[infe.body] == 2 &&
            std::string(file.begin() + static_cast<std::ptrdiff_t>(infe.body + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(infe.body + 12)) == "hvc1")
            coded = Read(file, infe.body + 4, 2);
    if (coded == 0)
        throw std::runtime_error("heif grid: the tile's file has no coded image");

    Tile tile;
    // iloc: where the coded item's bytes lie (in the file, one or more extents).
    const Box& iloc = Find(inMeta, "iloc");
    const int version = file[iloc.body];
    std::size_t at = iloc.body + 4;
    const int offsetSize = file[at] >> 4, lengthSize = file[at] & 15;
    const int baseSize = file[at + 1] >> 4, indexSize = version >= 1 ? file[at + 1] & 15 : 0;
    at += 2;
    const std::uint32_t items = Read(file, at, version < 2 ? 2 : 4);
    at += version < 2 ? 2 : 4;
    bool found = false;
    for (std::uint32_t i = 0; i < items && !found; ++i) {
        const std::uint32_t id = Read(file, at, version < 2 ? 2 : 4);
        at += version < 2 ? 2 : 4;
        if (version >= 1) {
            if (id == coded && (Read(file, at, 2) & 15) != 0)
                throw std::runtime_error("heif grid: the tile's data is not in the file's own bytes");
            at += 2;
        }
        at += 2;  // data reference index
        const std::uint32_t base = baseSize ? Read(file, at, baseSize) : 0;
        at += static_cast<std::size_t>(baseSize);
        const std::uint32_t extents = Read(file, at, 2);
        at += 2;
        for (std::uint32_t e = 0; e < extents; ++e) {
            at += static_cast<std::size_t>(indexSize);
            const std::uint32_t offset = Read(file, at, offsetSize);
            at += static_cast<std::size_t>(offsetSize);
            const std::uint32_t length = Read(file, at, lengthSize);
            at += static_cast<std::size_t>(lengthSize);
            if (id == coded) {
                if (std::size_t{base} + offset + length > file.size())
                    throw std::runtime_error("heif grid: the tile's data runs past the end of its file");
                tile.data.insert(tile.data.end(), file.begin() + base + offset, file.begin() + base + offset + length);
            }
        }
        found = id == coded;
    }
    if (!found)
        throw std::runtime_error("heif grid: the tile's coded item has no location");

    // ipma: the coded item's properties, by their 1-based place in ipco.
    const Box& iprp = Find(inMeta, "iprp");
    const std::vector<Box> inIprp = Boxes(file, iprp.body, iprp.end);
    const Box& ipco = Find(inIprp, "ipco");
    const std::vector<Box> properties = Boxes(file, ipco.body, ipco.end);
    const Box& ipma = Find(inIprp, "ipma");
    const bool longIds = file[ipma.body] >= 1, wideIndices = (file[ipma.body + 3] & 1) != 0;
    at = ipma.body + 4;
    const std::uint32_t entries = Read(file, at, 4);
    at += 4;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t id = Read(file, at, longIds ? 4 : 2);
        at += longIds ? 4 : 2;
        const int count = file.at(at++);
        for (int a = 0; a < count; ++a) {
            const std::uint32_t index = Read(file, at, wideIndices ? 2 : 1) & (wideIndices ? 0x7FFF : 0x7F);
            at += wideIndices ? 2 : 1;
            if (id != coded || index == 0)
                continue;
            if (index > properties.size())
                throw std::runtime_error("heif grid: the tile names a property it does not have");
            const Box& p = properties[index - 1];
            if (p.type == "irot" || p.type == "imir" || p.type == "clap")
                throw std::runtime_error("heif grid: a tile is turned or cropped");
            if (p.type == "ispe" &&
                (Read(file, p.body + 4, 4) != static_cast<std::uint32_t>(width) ||
                 Read(file, p.body + 8, 4) != static_cast<std::uint32_t>(height)))
                throw std::runtime_error("heif grid: libheif codes a tile of " + std::to_string(width) + " x " +
                                         std::to_string(height) + " at another size");
            tile.properties.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(p.start),
                                         file.begin() + static_cast<std::ptrdiff_t>(p.end));
        }
    }
    return tile;
}

void Put(Bytes& out, std::uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutType(Bytes& out, const char* type) { out.insert(out.end(), type, type + 4); }

Bytes MakeBox(const char* type, const Bytes& body)
{
    Bytes box;
    // Reserving first also keeps g++ 12's optimiser from seeing a zero-sized store here.
    box.reserve(8 + body.size());
    Put(box, static_cast<std::uint32_t>(8 + body.size()), 4);
    PutType(box, type);
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

// A full box: version and flags before the contents.
Bytes MakeFullBox(const char* type, int version, std::uint32_t flags, const Bytes& body)
{
    Bytes contents;
    Put(contents, (static_cast<std::uint32_t>(version) << 24) | flags, 4);
    contents.insert(contents.end(), body.begin(), body.end());
    return MakeBox(type, contents);
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Ispe(int width, int height)
{
    Bytes body;
    Put(body, static_cast<std::uint32_t>(width), 4);
    Put(body, static_cast<std::uint32_t>(height), 4);
    return MakeFullBox("ispe", 0, 0, body);
}

}  // namespace

Bytes MakeGridHeic(const qv::TBitmap& pixels, int rows, int columns, int tileWidth, int tileHeight, GridFault fault)
{
    const int width = pixels.Width(), height = pixels.Height();
    if (rows < 1 || columns < 1 || rows > 256 || columns > 256 || tileWidth * columns < width ||
        tileHeight * rows < height || tileWidth * (columns - 1) >= width || tileHeight * (rows - 1) >= height)
        throw std::runtime_error("heif grid: the tiles do not cover the picture exactly");

    // Each tile coded alone; the parts past the picture's right and bottom edges repeat
    // its last column and row, as a camera pads them, and are cropped away again.
    std::vector<Tile> tiles;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            qv::TBitmap part(tileWidth, tileHeight);
            for (int y = 0; y < tileHeight; ++y) {
                const std::uint8_t* in = pixels.ScanLine(std::min(r * tileHeight + y, height - 1));
                for (int x = 0; x < tileWidth; ++x)
                    std::memcpy(part.ScanLine(y) + 3 * x, in + 3 * std::min(c * tileWidth + x, width - 1), 3);
            }
            tiles.push_back(TakeTile(MakeHeic(part), tileWidth, tileHeight));
        }

    // Items: 1 the grid, 2.. the tiles in reading order. Properties: each tile's own
    // (1-based, as ipma counts), then the grid's size and the first tile's colour.
    const std::uint32_t count = static_cast<std::uint32_t>(tiles.size());
    std::vector<std::uint32_t> referenced;
    for (std::uint32_t i = 0; i < count; ++i)
        referenced.push_back(2 + i);
    if (fault == GridFault::TileMissing)
        referenced.pop_back();
    else if (fault == GridFault::ReferenceToNothing)
        referenced.back() = 2 + count + 10;

    Bytes gridData;
    gridData.push_back(0);  // version
    gridData.push_back(0);  // flags: 16-bit output size
    gridData.push_back(static_cast<std::uint8_t>(rows - 1));
    gridData.push_back(static_cast<std::uint8_t>(columns - 1));
    Put(gridData, static_cast<std::uint32_t>(width), 2);
    Put(gridData, static_cast<std::uint32_t>(height), 2);

    Bytes ipco;
    Bytes ipmaBody;
    Put(ipmaBody, 1 + count, 4);
    std::uint32_t next = 1;
    std::vector<Bytes> colour;
    for (std::uint32_t i = 0; i < count; ++i) {
        Put(ipmaBody, 2 + i, 2);
        ipmaBody.push_back(static_cast<std::uint8_t>(tiles[i].properties.size()));
        for (const Bytes& property : tiles[i].properties) {
            const std::string type(property.begin() + 4, property.begin() + 8);
            if (type == "colr" && colour.empty())
                colour.push_back(property);
            ipco.insert(ipco.end(), property.begin(), property.end());
            // The decoder configuration is essential, the rest descriptive.
            ipmaBody.push_back(static_cast<std::uint8_t>((type == "hvcC" ? 0x80 : 0) | next++));
        }
    }
    const Bytes gridSize = Ispe(width, height);
    ipco.insert(ipco.end(), gridSize.begin(), gridSize.end());
    Put(ipmaBody, 1, 2);
    ipmaBody.push_back(static_cast<std::uint8_t>(1 + colour.size()));
    ipmaBody.push_back(static_cast<std::uint8_t>(next++));
    for (const Bytes& property : colour) {
        ipco.insert(ipco.end(), property.begin(), property.end());
        ipmaBody.push_back(static_cast<std::uint8_t>(next++));
    }
    if (next > 0x7F)
        throw std::runtime_error("heif grid: too many tiles for one-byte property indices");

    Bytes hdlr;
    Put(hdlr, 0, 4);
    PutType(hdlr, "pict");
    Put(hdlr, 0, 4);
    Put(hdlr, 0, 4);
    Put(hdlr, 0, 4);
    hdlr.push_back(0);
    Bytes pitm;
    Put(pitm, 1, 2);
    Bytes iinf;
    Put(iinf, 1 + count, 2);
    const auto infe = [](std::uint32_t id, const char* type, bool hidden) {
        Bytes body;
        Put(body, id, 2);
        Put(body, 0, 2);
        PutType(body, type);
        body.push_back(0);
        return MakeFullBox("infe", 2, hidden ? 1 : 0, body);
    };
    const Bytes gridInfe = infe(1, "grid", false);
    iinf.insert(iinf.end(), gridInfe.begin(), gridInfe.end());
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes tileInfe = infe(2 + i, "hvc1", true);
        iinf.insert(iinf.end(), tileInfe.begin(), tileInfe.end());
    }
    Bytes dimg;
    Put(dimg, 1, 2);
    Put(dimg, static_cast<std::uint32_t>(referenced.size()), 2);
    for (const std::uint32_t id : referenced)
        Put(dimg, id, 2);

    // iloc: every item one extent in mdat, at offsets known once the meta box is laid out
    // (its size does not depend on them).
    const auto meta = [&](std::uint32_t mdatBody) {
        Bytes iloc;
        iloc.push_back(0x44);  // 4-byte offsets and lengths
        iloc.push_back(0x00);  // no base offsets
        Put(iloc, 1 + count, 2);
        std::uint32_t offset = mdatBody;
        const auto extent = [&](std::uint32_t id, std::size_t length) {
            Put(iloc, id, 2);
            Put(iloc, 0, 2);
            Put(iloc, 1, 2);
            Put(iloc, offset, 4);
            Put(iloc, static_cast<std::uint32_t>(length), 4);
            offset += static_cast<std::uint32_t>(length);
        };
        extent(1, gridData.size());
        for (std::uint32_t i = 0; i < count; ++i)
            extent(2 + i, tiles[i].data.size());
        return MakeFullBox(
            "meta", 0, 0,
            Concat({MakeFullBox("hdlr", 0, 0, hdlr), MakeFullBox("pitm", 0, 0, pitm), MakeFullBox("iinf", 0, 0, iinf),
                    MakeFullBox("iref", 0, 0, MakeBox("dimg", dimg)), MakeFullBox("iloc", 0, 0, iloc),
                    MakeBox("iprp", Concat({MakeBox("ipco", ipco), MakeFullBox("ipma", 0, 0, ipmaBody)}))}));
    };
    Bytes ftyp;
    PutType(ftyp, "heic");
    Put(ftyp, 0, 4);
    PutType(ftyp, "mif1");
    PutType(ftyp, "heic");
    const Bytes fileType = MakeBox("ftyp", ftyp);
    const std::size_t metaSize = meta(0).size();
    const Bytes metaBox = meta(static_cast<std::uint32_t>(fileType.size() + metaSize + 8));
    std::vector<Bytes> mdat{gridData};
    for (const Tile& tile : tiles)
        mdat.push_back(tile.data);
    return Concat({fileType, metaBox, MakeBox("mdat", Concat(mdat))});
}

}  // namespace qvtest
