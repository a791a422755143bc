/*
 * Grabs a screen area into a buffer of 0xRRGGBB pixels, counts its pixels near a colour, and
 * writes pictures as PNG files without a compression library. SavePicture lays each row out as a
 * scanline with a filter byte of 0 followed by RGB triples. Stored wraps those scanlines in a zlib
 * stream of uncompressed blocks ending in an Adler-32 sum. Chunk frames the IHDR, IDAT and IEND
 * chunks, each with its CRC-32. Put32 writes every length and checksum big-endian, as PNG and zlib
 * require.
 */
#include "screen_picture.h"

#include <cstdio>
#include <cstdlib>

#include "platform/windows/windows_test_support.h"

namespace tv::test {
namespace {

// Most significant byte first: 13 gives 00 00 00 0D.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // The mask 0u - (crc & 1) is all ones only when the low bit is set, so the reflected
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void Chunk(std::vector<std::uint8_t>& png, const char* type,
           const std::vector<std::uint8_t>& data) {
    // The CRC covers the type and the data but not the length, hence the separate typed buffer.
    Put32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    Put32(png, Crc32(typed.data(), typed.size()));
}

// A zlib stream of stored (uncompressed) blocks: pictures of a few windows
// need no compression to be small enough.
std::vector<std::uint8_t> Stored(const std::vector<std::uint8_t>& raw) {
    // A zlib header with a 32K window and no preset dictionary; 0x7801 is 31 × 991, as the header
    // check requires.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    std::size_t at = 0;
    // A do-while so that empty input still emits one final block of length 0. With 70000 bytes, a
    // non-final block of 65535 comes first, then a final one of 4465.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The BFINAL bit, with the stored block type 00 in the same byte; LEN and NLEN follow
        // little-endian.
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 as b in the high half and a in the low half, big-endian.
    Put32(z, (b << 16) | a);
    return z;
}

}  // namespace

Picture GrabScreen(const RECT& area) {
    Picture picture;
    picture.width = area.right - area.left;
    picture.height = area.bottom - area.top;
    if (picture.width <= 0 || picture.height <= 0) {
        return {};
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    // A negative height gives a top-down DIB, so row 0 is the top row, matching Picture's layout.
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, picture.width, picture.height, screen, area.left, area.top, SRCCOPY);
    // Makes sure the BitBlt has finished before the bits are read.
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    picture.pixels.assign(pixels,
                          pixels + static_cast<std::size_t>(picture.width) * picture.height);
    for (std::uint32_t& p : picture.pixels) {
        // Drops the top byte, keeping 0xRRGGBB.
        p &= 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

int CountPixels(const Picture& picture, const RECT& area,
                const std::function<bool(std::uint32_t)>& test) {
    int count = 0;
    // Both loops clip the area to the picture; an inverted or outside area counts 0.
    for (int y = std::max(0, static_cast<int>(area.top));
         y < std::min(picture.height, static_cast<int>(area.bottom)); ++y) {
        for (int x = std::max(0, static_cast<int>(area.left));
             x < std::min(picture.width, static_cast<int>(area.right)); ++x) {
            count += test(picture.At(x, y)) ? 1 : 0;
        }
    }
    return count;
}

std::function<bool(std::uint32_t)> Near(std::uint32_t colour, int tolerance) {
    return [colour, tolerance](std::uint32_t pixel) {
        // Blue, green and red in turn. With a tolerance of 8, 0xF8FFFF is near 0xFFFFFF because
        // red differs by 7.
        for (int shift = 0; shift <= 16; shift += 8) {
            const int a = static_cast<int>((pixel >> shift) & 0xFF);
            const int b = static_cast<int>((colour >> shift) & 0xFF);
            if (std::abs(a - b) > tolerance) {
                return false;
            }
        }
        return true;
    };
}

std::wstring SavePicture(const Picture& picture, const std::wstring& name) {
    const std::wstring dir = BuildPath(TALLYVANE_PICTURE_DIR);
    CreateDirectoryW(dir.c_str(), nullptr);
    std::vector<std::uint8_t> raw;
    // Each row holds one filter byte plus three bytes per pixel.
    raw.reserve(static_cast<std::size_t>(picture.width * 3 + 1) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t p = picture.At(x, y);
            raw.push_back(static_cast<std::uint8_t>(p >> 16));
            raw.push_back(static_cast<std::uint8_t>(p >> 8));
            raw.push_back(static_cast<std::uint8_t>(p));
        }
    }
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    Put32(header, static_cast<std::uint32_t>(picture.width));
    Put32(header, static_cast<std::uint32_t>(picture.height));
    // Bit depth 8, colour type 2 (truecolour), then zero compression, filter and interlace
    // methods.
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", Stored(raw));
    Chunk(png, "IEND", {});
    const std::wstring path = dir + L"\\" + name;
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return {};
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // The path only when both the write and the close succeed.
    return std::fclose(file) == 0 && written ? path : std::wstring();
}

}  // namespace tv::test
