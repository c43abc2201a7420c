#!/usr/bin/env python3
"""Writes the two small publications compiled into the program for testing the reading views:
a three-chapter right-to-left web publication under rtl/ and a four-page PDF under pdfbook/.

Usage: make_test_publications.py OUT_DIR
All text is our own; the PDF is written byte by byte (no PDF library)."""
import json
import os
import sys

ARABIC = ("يُقرأ هذا الكتاب من اليمين إلى اليسار، "
          "والنقر على الجانب الأيسر من الشاشة ينقلك إلى الصفحة التالية.")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def compact(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


def rtl(out):
    chapters = [f"chapter{i}.xhtml" for i in (1, 2, 3)]
    manifest = {
        "@context": "https://readium.org/webpub-manifest/context.jsonld",
        "links": [
            {"href": "manifest.json", "rel": "self", "type": "application/webpub+json"},
            {"href": "positions.json", "rel": "http://readium.org/position-list",
             "type": "application/vnd.readium.position-list+json"},
        ],
        "metadata": {
            "conformsTo": "https://readium.org/webpub-manifest/profiles/epub",
            "identifier": "urn:uuid:rtl-fixture",
            "language": "ar",
            "readingProgression": "rtl",
            "title": "오른쪽에서 왼쪽으로",
        },
        "readingOrder": [{"href": c, "type": "application/xhtml+xml"} for c in chapters],
        "resources": [],
        "toc": [{"href": c, "title": f"{i}장"} for i, c in enumerate(chapters, 1)],
    }
    positions = {
        "positions": [
            {"href": c, "locations": {"position": i + 1, "progression": 0, "totalProgression": i / 3},
             "type": "application/xhtml+xml"}
            for i, c in enumerate(chapters)
        ],
        "total": 3,
    }
    write(os.path.join(out, "rtl", "manifest.json"), compact(manifest))
    write(os.path.join(out, "rtl", "positions.json"), compact(positions))
    for n, name in enumerate(chapters, 1):
        paras = "\n".join(
            f"    <p>{n}장 {k}번 문단. {' '.join([ARABIC] * 4)}</p>" for k in range(1, 9))
        doc = f"""<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ar" lang="ar" dir="rtl">
  <head>
    <meta charset="utf-8"/>
    <title>{n}장</title>
  </head>
  <body dir="rtl">
    <h1>{n}장</h1>
{paras}
  </body>
</html>
"""
        write(os.path.join(out, "rtl", name), doc)


def pdf_text(s):
    return "(" + s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def pdf(out):
    pages = [
        ("Chapter One", "Alpha bravo charlie delta."),
        ("Second page of chapter one.", "Echo foxtrot golf hotel."),
        ("Chapter Two", "The word xylophone lives on this page."),
        ("Last page. A xylophone appears again.", None),
    ]
    # Object numbers: 1 catalog, 2 pages, 3 font, 4 outlines, 5-6 outline items,
    # then for each page a page object and its content stream.
    objs = {}
    page_ids = []
    next_id = 7
    for title, line in pages:
        page_id, content_id = next_id, next_id + 1
        next_id += 2
        page_ids.append(page_id)
        ops = [f"BT /F1 24 Tf 72 700 Td {pdf_text(title)} Tj ET"]
        if line:
            ops.append(f"BT /F1 14 Tf 72 660 Td {pdf_text(line)} Tj ET")
        stream = "\n".join(ops).encode("latin-1")
        objs[content_id] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
        objs[page_id] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content_id} 0 R >>").encode()
    kids = " ".join(f"{p} 0 R" for p in page_ids)
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /PageMode /UseOutlines >>"
    objs[2] = f"<< /Type /Pages /Kids [{kids}] /Count {len(page_ids)} >>".encode()
    objs[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objs[4] = b"<< /Type /Outlines /First 5 0 R /Last 6 0 R /Count 2 >>"
    objs[5] = f"<< /Title (Chapter One) /Parent 4 0 R /Next 6 0 R /Dest [{page_ids[0]} 0 R /XYZ 0 792 0] >>".encode()
    objs[6] = f"<< /Title (Chapter Two) /Parent 4 0 R /Prev 5 0 R /Dest [{page_ids[2]} 0 R /XYZ 0 792 0] >>".encode()

    body = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(body)
        body += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(body)
    count = max(objs) + 1
    body += b"xref\n0 %d\n" % count
    body += b"0000000000 65535 f \n"
    for num in range(1, count):
        body += b"%010d 00000 n \n" % offsets[num]
    body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref)

    manifest = {
        "@context": "https://readium.org/webpub-manifest/context.jsonld",
        "metadata": {"identifier": "urn:fixture:pdfbook", "language": "en", "title": "PDF 픽스처"},
        "readingOrder": [{"href": "book.pdf", "type": "application/pdf"}],
    }
    write(os.path.join(out, "pdfbook", "manifest.json"), compact(manifest))
    write(os.path.join(out, "pdfbook", "book.pdf"), bytes(body))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_publications.py OUT_DIR")
    rtl(sys.argv[1])
    pdf(sys.argv[1])


if __name__ == "__main__":
    main()
