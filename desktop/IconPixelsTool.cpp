// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time tool: turns a PNG icon into the decoded pixels the program embeds, so that start-up builds its icon
// without decoding a single image.
//
// Usage: velmora_icon_pixels INPUT.png OUTPUT
// The output is the width and the height as unsigned 32-bit little-endian numbers, then the pixels row by row in
// QImage::Format_ARGB32_Premultiplied, each as an unsigned 32-bit little-endian number.
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora_icon_pixels INPUT.png OUTPUT\n");
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        std::fprintf(stderr, "velmora_icon_pixels: cannot read %s\n", argv[1]);
        return 1;
    }
    QByteArray out;
    auto put = [&out](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            out.append(char(value >> shift));
    };
    put(quint32(image.width()));
    put(quint32(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            put(line[x]);
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.flush()) {
        std::fprintf(stderr, "velmora_icon_pixels: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
