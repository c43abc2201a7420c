#!/usr/bin/env python3
"""Writes a small EPUB 3 book of our own text: three chapters in Korean, a navigation document,
an NCX and a generated PNG cover. Used by `make run` and the end-to-end tests.

Usage: make_sample_epub.py OUT.epub [--title TITLE] [--identifier ID] [--pad-bytes N]
--pad-bytes adds a stored filler resource of N bytes (for download benchmarks)."""
import argparse
import os
import zipfile

from png_writer import png

CHAPTERS = [
    ("첫째 장: 도서관", [
        "도서관의 문은 아침 아홉 시에 열렸다. 창문으로 들어온 햇빛이 긴 책상 위에 내려앉았다.",
        "사서는 반납된 책을 한 권씩 제자리에 꽂으며 오늘 찾아올 사람들을 생각했다.",
    ]),
    ("둘째 장: 편지", [
        "책장 사이에서 오래된 편지 한 통이 떨어졌다. 봉투에는 주소 대신 작은 그림이 그려져 있었다.",
        "편지를 쓴 사람은 책을 빌려 간 모든 사람에게 인사를 남기고 싶었던 모양이다.",
    ]),
    ("셋째 장: 저녁", [
        "해가 지자 열람실의 등불이 하나씩 켜졌다. 마지막 손님이 책을 덮고 조용히 일어섰다.",
        "내일도 누군가는 이 책을 펼칠 것이다. 이야기는 그렇게 이어진다.",
    ]),
]


def solid_png(width, height, rgb):
    return png(width, height, bytes(rgb) * (width * height))


def xhtml(title, body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" '
            'xml:lang="ko" lang="ko">\n'
            f'<head><title>{title}</title></head>\n<body>\n{body}\n</body>\n</html>\n')


def build(out, title, identifier, pad_bytes):
    files = []
    for i, (heading, paras) in enumerate(CHAPTERS, 1):
        body = f'<section epub:type="chapter"><h1>{heading}</h1>\n' + "\n".join(f"<p>{p}</p>" for p in paras * 6) + "</section>"
        files.append((f"OEBPS/ch{i}.xhtml", xhtml(heading, body).encode("utf-8"), "application/xhtml+xml"))
    nav_items = "".join(f'<li><a href="ch{i}.xhtml">{h}</a></li>' for i, (h, _) in enumerate(CHAPTERS, 1))
    nav = xhtml("차례", f'<nav epub:type="toc" id="toc"><h1>차례</h1><ol>{nav_items}</ol></nav>')
    ncx_points = "".join(
        f'<navPoint id="p{i}" playOrder="{i}"><navLabel><text>{h}</text></navLabel><content src="ch{i}.xhtml"/></navPoint>'
        for i, (h, _) in enumerate(CHAPTERS, 1))
    ncx = ('<?xml version="1.0" encoding="UTF-8"?>\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">'
           f'<head><meta name="dtb:uid" content="{identifier}"/></head><docTitle><text>{title}</text></docTitle>'
           f'<navMap>{ncx_points}</navMap></ncx>\n')
    manifest_items = "".join(
        f'<item id="ch{i}" href="ch{i}.xhtml" media-type="application/xhtml+xml"/>' for i in range(1, len(CHAPTERS) + 1))
    spine = "".join(f'<itemref idref="ch{i}"/>' for i in range(1, len(CHAPTERS) + 1))
    pad_item = '<item id="pad" href="pad.bin" media-type="application/octet-stream"/>' if pad_bytes else ""
    opf = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" xml:lang="ko">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           f'<dc:identifier id="uid">{identifier}</dc:identifier><dc:title>{title}</dc:title>'
           '<dc:creator>타르보 편집부</dc:creator><dc:language>ko</dc:language>'
           '<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata>'
           '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
           '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>'
           '<item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>'
           f'{manifest_items}{pad_item}</manifest><spine toc="ncx">{spine}</spine></package>\n')
    container = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                 '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                 '</rootfiles></container>\n')
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/nav.xhtml", nav, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/toc.ncx", ncx, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/cover.png", solid_png(60, 90, (0x3a, 0x6e, 0xa5)), compress_type=zipfile.ZIP_STORED)
        for name, data, _ in files:
            z.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)
        if pad_bytes:
            with z.open(zipfile.ZipInfo("OEBPS/pad.bin"), "w", force_zip64=pad_bytes >= 0xFFFFFFFF) as f:
                block = bytes(range(256)) * 4096
                left = pad_bytes
                while left > 0:
                    f.write(block[:min(left, len(block))])
                    left -= len(block)
    os.replace(tmp, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--title", default="작은 도서관 이야기")
    parser.add_argument("--identifier", default="urn:uuid:7a1d0e52-tarvo-sample")
    parser.add_argument("--pad-bytes", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    build(args.out, args.title, args.identifier, args.pad_bytes)


if __name__ == "__main__":
    main()
