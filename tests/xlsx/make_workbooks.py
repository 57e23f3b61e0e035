#!/usr/bin/python3
"""Writes the test workbooks into the folder given as the only argument.

Independent writers: openpyxl and xlwt for workbooks as a spreadsheet
library saves them (number formats, the 1904 calendar, Excel 97-2003 shared
strings split over records), and raw builders for the shapes they never
write (inline and rich-text strings, cells without references, ISO date
cells, OpenDocument repeats, BIFF formula results and a compound file whose
workbook stream lives in the mini stream, damaged parts).
"""
import datetime
import os
import sys
import zipfile

import struct

import openpyxl
import xlwt

OUT = sys.argv[1]
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def path(name):
    return os.path.join(OUT, name)


def raw_xlsx(name, sheets, shared=None, styles=None, date1904=False, extra=None, prefix=""):
    """sheets: list of (sheet name, sheetData inner XML or None for no part)."""
    p = prefix + ":" if prefix else ""
    ns = f'xmlns{":" + prefix if prefix else ""}="{MAIN}"'
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        rels = []
        sheet_entries = []
        for i, (sheet_name, data) in enumerate(sheets, start=1):
            rels.append(f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>')
            sheet_entries.append(f'<{p}sheet name="{sheet_name}" sheetId="{i}" r:id="rId{i}"/>')
            if data is not None:
                z.writestr(f"xl/worksheets/sheet{i}.xml",
                           f'<?xml version="1.0"?><{p}worksheet {ns} xmlns:r="{REL}"><{p}sheetData>{data}</{p}sheetData></{p}worksheet>')
        if shared is not None:
            rels.append(f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
            z.writestr("xl/sharedStrings.xml", f'<?xml version="1.0"?><sst xmlns="{MAIN}">{shared}</sst>')
        if styles is not None:
            rels.append(f'<Relationship Id="rIdT" Type="{REL}/styles" Target="/xl/styles.xml"/>')
            z.writestr("xl/styles.xml", f'<?xml version="1.0"?><styleSheet xmlns="{MAIN}">{styles}</styleSheet>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}">{"".join(rels)}</Relationships>')
        pr = f'<{p}workbookPr date1904="1"/>' if date1904 else ""
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><{p}workbook {ns} xmlns:r="{REL}">{pr}<{p}sheets>{"".join(sheet_entries)}</{p}sheets></{p}workbook>')
        for entry, content in (extra or {}).items():
            z.writestr(entry, content)


ODS_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"')


def raw_ods(name, tables):
    """An OpenDocument spreadsheet; tables: the XML of the spreadsheet body."""
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        if tables is not None:
            z.writestr("content.xml", f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ODS_NS}>'
                       f'<office:body><office:spreadsheet>{tables}</office:spreadsheet></office:body>'
                       '</office:document-content>')


def string_cell(text, extra=""):
    return f'<table:table-cell office:value-type="string"{extra}><text:p>{text}</text:p></table:table-cell>'


# Style 1: built-in date (14); style 2: custom date-time; style 3: a number
# format with quoted text that only looks like a date; style 4: elapsed hours.
STYLES = ('<numFmts count="3"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd h:mm"/>'
          '<numFmt numFmtId="165" formatCode="0.00&quot; days&quot;"/>'
          '<numFmt numFmtId="166" formatCode="[h]:mm"/></numFmts>'
          '<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>'
          '<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/>'
          '<xf numFmtId="165"/><xf numFmtId="166"/></cellXfs>')


def openpyxl_books():
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["Name", "Age", "Joined", "Active", "Score"])
    data.append(["Alice", 30, datetime.date(2023, 3, 15), True, 12.5])
    data.append(["Bob", 41, datetime.datetime(2023, 3, 15, 18, 0, 0), False, 3])
    data.append(["Cara, \"C\"", None, None, None, "=1/0"])
    wb.create_sheet("Summary").append(["total", 2])
    wb.create_sheet("Sheet1")
    wb.save(path("people.xlsx"))
    wb.save(path("PEOPLE.XLSX"))
    wb.save(path("people.bin"))

    # The used range starts at C3.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Offset"
    ws["C3"], ws["D3"], ws["E3"] = "id_code", "value", "when"
    ws["C4"], ws["D4"] = "a1", 1.5
    ws["C6"], ws["E6"] = "a3", datetime.datetime(2024, 1, 15, 10, 30)
    wb.save(path("offset.xlsx"))

    # 1904 calendar: the same dates must come out.
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.append(["day"])
    ws.append([datetime.date(2023, 3, 15)])
    wb.save(path("mac1904.xlsx"))

    # 5,000 data rows under one header row.
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Big")
    ws.append(["n", "label"])
    for i in range(1, 5001):
        ws.append([i, f"row {i}"])
    wb.save(path("big.xlsx"))

    # Empty first sheet, full second sheet.
    wb = openpyxl.Workbook()
    wb.active.title = "Empty"
    full = wb.create_sheet("Full")
    for i in range(3):
        full.append([i, i * 2])
    wb.save(path("empty_first.xlsx"))

    # A merged title: only its top-left cell holds the value.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "M"
    ws["A1"] = "Title"
    ws.merge_cells("A1:C1")
    ws.append([1, 2, 3])
    wb.save(path("merged.xlsx"))

    # 27 columns without a header row, and the last column of a sheet.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(list(range(1, 28)))
    wb.save(path("wide.xlsx"))
    wb = openpyxl.Workbook()
    wb.active["XFD2"] = "far"
    wb.save(path("last_column.xlsx"))


def raw_books():
    raw_xlsx("strings.xlsx", [("S", (
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
        '<c r="C1" t="inlineStr"><is><t>inline</t></is></c><c r="D1" t="str"><v>formula text</v></c></row>'
        '<row r="2"><c r="A2" t="inlineStr"><is><r><t>ri</t></r><r><t xml:space="preserve">ch </t></r></is></c>'
        '<c r="B2" t="s"><v>2</v></c><c r="C2" t="inlineStr"><is><t>a_x000D_b_x005F_x0041_</t></is></c></row>'))],
        shared='<si><t>plain</t></si><si><r><t>bo</t></r><r><t>ld</t></r><rPh><t>ignored</t></rPh></si><si><t></t></si>')
    raw_xlsx("values.xlsx", [("V", (
        '<row r="1"><c r="A1"><v>42</v></c><c r="B1"><v>-2.5</v></c><c r="C1" t="b"><v>1</v></c>'
        '<c r="D1" t="e"><v>#DIV/0!</v></c><c r="E1"><f>A1*2</f><v>84</v></c><c r="F1"><f>NOW()</f></c>'
        '<c r="G1" s="0"/></row>'
        '<row r="2"><c r="A2" s="1"><v>45000</v></c><c r="B2" s="2"><v>45000.75</v></c>'
        '<c r="C2" s="3"><v>45000</v></c><c r="D2" s="4"><v>1.5</v></c>'
        '<c r="E2" t="d"><v>2024-01-15T10:30:00</v></c><c r="F2" t="d"><v>not a date</v></c></row>'))],
        styles=STYLES)
    raw_xlsx("raw1904.xlsx", [("D", '<row r="1"><c r="A1" s="1"><v>43538</v></c></row>')],
             styles=STYLES, date1904=True)
    # Rows and cells without references, a gap, and prefixed element names.
    raw_xlsx("sparse.xlsx", [("P", (
        '<x:row><x:c><x:v>1</x:v></x:c><x:c><x:v>2</x:v></x:c></x:row>'
        '<x:row r="4"><x:c r="C4"><x:v>3</x:v></x:c><x:c><x:v>4</x:v></x:c></x:row>'
        '<x:row r="5"/>'))], prefix="x")
    raw_xlsx("no_sheets.xlsx", [])
    raw_xlsx("missing_part.xlsx", [("Gone", None)])
    raw_xlsx("bad_xml.xlsx", [("B", '<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v>')])
    raw_xlsx("beyond_xfd.xlsx", [("W", '<row r="1"><c r="XFE1"><v>1</v></c></row>')])
    raw_xlsx("out_of_order.xlsx", [("O", '<row r="3"><c r="A3"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>')])
    raw_xlsx("bad_string.xlsx", [("T", '<row r="1"><c r="A1" t="s"><v>7</v></c></row>')], shared='<si><t>only</t></si>')
    # Header cells of every kind, repeated names, serial-range floats and
    # mixed columns, for the preview's naming and typing.
    raw_xlsx("preview.xlsx", [("P", (
        '<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c>'
        '<c r="C1" t="inlineStr"><is><t>  Age  </t></is></c><c r="D1"><v>2024.0</v></c>'
        '<c r="E1" t="e"><v>#N/A</v></c><c r="F1" t="inlineStr"><is><t>Dup</t></is></c>'
        '<c r="G1" t="inlineStr"><is><t>Dup</t></is></c><c r="H1" s="2"><v>45000.75</v></c>'
        '<c r="I1" t="inlineStr"><is><t>Later</t></is></c></row>'
        '<row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c><c r="C2"><v>30</v></c>'
        '<c r="D2"><v>45000</v></c><c r="E2" t="e"><v>#N/A</v></c>'
        '<c r="F2" t="inlineStr"><is><t>first</t></is></c><c r="G2" t="inlineStr"><is><t>second</t></is></c>'
        '<c r="H2"><v>12.5</v></c><c r="J2" t="inlineStr"><is><t>beyond header</t></is></c></row>'
        '<row r="3"><c r="A3" t="inlineStr"><is><t>y</t></is></c><c r="C3" t="inlineStr"><is><t>12</t></is></c>'
        '<c r="D3"><v>45000.5</v></c><c r="H3"><v>3</v></c><c r="I3"><v>7</v></c></row>'
        '<row r="4"><c r="A4" t="inlineStr"><is><t>z</t></is></c><c r="C4" t="inlineStr"><is><t>abc</t></is></c>'
        '<c r="D4"><v>45000.3333333</v></c><c r="I4" s="1"><v>45001</v></c></row>'))],
        styles=STYLES)
    # Repeated rows and columns, texts in several paragraphs with spaces and
    # a note, ISO dates and durations, an error, trailing empty rows.
    people = (
        '<table:table table:name="People"><table:table-column table:number-columns-repeated="4"/>'
        '<table:table-row>' + string_cell("Name") + string_cell("When") + string_cell("Took") +
        '<table:table-cell table:number-columns-repeated="1021"/></table:table-row>'
        '<table:table-row>'
        '<table:table-cell office:value-type="string"><text:p>Ann<text:s text:c="2"/>Lee</text:p>'
        '<text:p>second line</text:p><office:annotation><text:p>a note</text:p></office:annotation>'
        '</table:table-cell>'
        '<table:table-cell office:value-type="date" office:date-value="2023-03-15T18:00:00">'
        '<text:p>15/03/23</text:p></table:table-cell>'
        '<table:table-cell office:value-type="time" office:time-value="PT01H30M00S"><text:p>01:30</text:p>'
        '</table:table-cell></table:table-row>'
        '<table:table-row table:number-rows-repeated="2">'
        '<table:table-cell office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell>'
        '<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p>'
        '</table:table-cell><table:covered-table-cell office:value-type="percentage" office:value="0.25" '
        'table:number-columns-repeated="2"><text:p>25%</text:p></table:covered-table-cell></table:table-row>'
        '<table:table-row>' + string_cell("#DIV/0!", ' calcext:value-type="error" office:string-value=""') +
        '<table:table-cell><text:p>plain text</text:p></table:table-cell></table:table-row>'
        '<table:table-row table:number-rows-repeated="1048570"><table:table-cell '
        'table:number-columns-repeated="1024"/></table:table-row></table:table>'
        '<table:table table:name="Second"/>')
    raw_ods("people.ods", people)
    # A few hundred bytes that stand for every cell of the sheet.
    raw_ods("repeated.ods", (
        '<table:table table:name="R"><table:table-row>' + string_cell("v") + '</table:table-row>'
        '<table:table-row table:number-rows-repeated="1048575">'
        '<table:table-cell office:value-type="float" office:value="1" '
        'table:number-columns-repeated="16384"/></table:table-row></table:table>'))
    raw_ods("people_ods.bin", people)
    raw_ods("no_content.ods", None)
    with zipfile.ZipFile(path("no_workbook.xlsx"), "w") as z:
        z.writestr("word/document.xml", "<document/>")
    with open(path("not_a_zip.xlsx"), "w") as f:
        f.write("name,age\nA,1\n")
    with open(path("not_a_zip.ods"), "w") as f:
        f.write("name,age\nA,1\n")
    with open(path("not_a_zip.dat"), "w") as f:
        f.write("name,age\nA,1\n")
    with open(path("not_ole.xls"), "w") as f:
        f.write("name,age\nA,1\n")


def xlwt_books():
    date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    stamp = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
    for name, mac in (("people.xls", False), ("mac1904.xls", True)):
        wb = xlwt.Workbook(encoding="utf-8")
        wb.dates_1904 = mac
        ws = wb.add_sheet("Data")
        for c, h in enumerate(["Name", "Age", "Joined", "Active", "Score"]):
            ws.write(0, c, h)
        ws.write(1, 0, "Alice")
        ws.write(1, 1, 30)
        ws.write(1, 2, datetime.date(2023, 3, 15), date)
        ws.write(1, 3, True)
        ws.write(1, 4, 12.5)
        ws.write(2, 0, "Zoë ☃")
        ws.write(2, 1, -7)
        ws.write(2, 2, datetime.datetime(2023, 3, 15, 18, 0, 0), stamp)
        ws.write(2, 3, False)
        ws.write(2, 4, 1234567.891)
        ws.write(4, 1, "", xlwt.easyxf("font: bold on"))  # a formatted blank
        wb.add_sheet("Summary").write(0, 0, "total")
        # Enough shared strings, and long ones, to spill over CONTINUE records.
        long = wb.add_sheet("Long")
        long.write(0, 0, "x" * 9000)
        long.write(1, 0, "é" * 5000 + "end")
        for i in range(1500):
            long.write(i + 2, 0, f"string {i}")
        wb.add_sheet("Empty")
        wb.save(path(name))
    with open(path("people.xls"), "rb") as src:
        whole = src.read()
    with open(path("people_xls.bin"), "wb") as dst:
        dst.write(whole)
    with open(path("cut.xls"), "wb") as dst:  # the sector table survives, the sheets do not
        dst.write(whole[:8192])


def record(kind, data):
    return struct.pack("<HH", kind, len(data)) + data


def short_string(text):
    return struct.pack("<BB", len(text), 0) + text.encode("latin-1")


def compound_file(name, stream):
    """A version 3 compound file whose only stream lives in the mini stream."""
    free, end, fat_sector = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
    mini = stream + b"\0" * (-len(stream) % 64)
    mini_sectors = len(mini) // 64
    data_sectors = (len(mini) + 511) // 512
    fat = [fat_sector, end, end] + [3 + i + 1 for i in range(data_sectors - 1)] + [end]
    fat += [free] * (128 - len(fat))
    minifat = [i + 1 for i in range(mini_sectors - 1)] + [end]
    minifat += [free] * (128 - len(minifat))

    def entry(entry_name, kind, child, start, size):
        raw = entry_name.encode("utf-16-le") + b"\0\0"
        return (raw.ljust(64, b"\0") + struct.pack("<HBB", len(raw), kind, 1) +
                struct.pack("<III", free, free, child) + b"\0" * 16 + b"\0" * 4 + b"\0" * 16 +
                struct.pack("<III", start, size, 0))

    directory = (entry("Root Entry", 5, 1, 3, len(mini)) + entry("Workbook", 2, free, 0, len(stream)))
    directory = directory.ljust(512, b"\0")
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 +
              struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6 +
              struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, 2, 1, end, 0) +
              struct.pack("<I", 0) + struct.pack("<I", free) * 108)
    with open(path(name), "wb") as f:
        f.write(header + struct.pack("<128I", *fat) + directory + struct.pack("<128I", *minifat) +
                mini.ljust(data_sectors * 512, b"\0"))


def raw_xls():
    """BIFF8 records openpyxl-style libraries rarely write: MULRK, errors,
    cached formula results with a STRING record, LABEL, and a shared string
    whose characters turn to two bytes each in a CONTINUE record."""
    bof = lambda kind: record(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 0x06))
    xf = lambda fmt: record(0x00E0, struct.pack("<HHHH", 0, fmt, 0, 0) + b"\0" * 12)
    sst = record(0x00FC, struct.pack("<II", 2, 2) + struct.pack("<HB", 5, 0) + b"plain" +
                 struct.pack("<HB", 4, 0) + b"ab")
    sst += record(0x003C, b"\x01" + "çd".encode("utf-16-le"))
    rk_int = lambda v: (v << 2) | 2
    sheet = bof(0x0010)
    sheet += record(0x00BD, struct.pack("<HH", 0, 0) + struct.pack("<HI", 0, rk_int(5)) +
                    struct.pack("<HI", 0, rk_int(250) | 1) + struct.pack("<HI", 1, rk_int(45000)) +
                    struct.pack("<H", 2))
    sheet += record(0x00FD, struct.pack("<HHHI", 1, 0, 0, 1))
    sheet += record(0x0205, struct.pack("<HHHBB", 1, 1, 0, 7, 1))
    sheet += record(0x0205, struct.pack("<HHHBB", 1, 2, 0, 1, 0))
    formula = lambda col, value: record(0x0006, struct.pack("<HHH", 2, col, 0) + value +
                                        struct.pack("<HIH", 0, 0, 0))
    sheet += formula(0, struct.pack("<BBHHH", 0, 0, 0, 0, 0xFFFF))
    sheet += record(0x0207, struct.pack("<HB", 9, 0) + b"calc text")
    sheet += formula(1, struct.pack("<d", 84.0))
    sheet += formula(2, struct.pack("<BBBBHH", 1, 0, 1, 0, 0, 0xFFFF))
    sheet += record(0x0204, struct.pack("<HHH", 3, 1, 0) + struct.pack("<HB", 10, 0) + b"label text")
    sheet += record(0x0203, struct.pack("<HHHd", 3, 3, 0, -2.5))
    sheet += record(0x000A, b"")
    globals_ = bof(0x0005) + xf(0) + xf(14)
    boundsheet_at = len(globals_)
    globals_ += record(0x0085, struct.pack("<IBB", 0, 0, 0) + short_string("Raw"))
    globals_ += sst + record(0x000A, b"")
    stream = bytearray(globals_ + sheet)
    struct.pack_into("<I", stream, boundsheet_at + 4, len(globals_))
    compound_file("raw.xls", bytes(stream))


def brt(kind, data=b""):
    """One binary workbook record: its type and size in 7-bit groups."""
    head = bytes([kind]) if kind < 0x80 else bytes([0x80 | (kind & 0x7F), kind >> 7])
    size, n = b"", len(data)
    while True:
        size += bytes([(n & 0x7F) | (0x80 if n > 0x7F else 0)])
        n >>= 7
        if not n:
            break
    return head + size + data


def wide(text):
    raw = text.encode("utf-16-le")
    return struct.pack("<I", len(raw) // 2) + raw


def raw_xlsb(name, sheet, date1904=False, cut=0):
    cell = lambda col, style: struct.pack("<II", col, style)
    rk_int = lambda v: struct.pack("<I", (v << 2) | 2)
    book = (brt(153, struct.pack("<II", 1 if date1904 else 0, 0) + wide("")) +
            brt(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Data")))
    # A cell-style format with a date format comes first; only the cell
    # formats after it count.
    styles = (brt(44, struct.pack("<H", 164) + wide("yyyy-mm-dd hh:mm")) +
              brt(626, struct.pack("<I", 1)) + brt(47, struct.pack("<HH", 0xFFFF, 14) + bytes(12)) +
              brt(627) + brt(617, struct.pack("<I", 3)) +
              b"".join(brt(47, struct.pack("<HH", 0, f) + bytes(12)) for f in (0, 14, 164)) + brt(618))
    strings = (brt(159, struct.pack("<II", 2, 2)) + brt(19, b"\0" + wide("shared one")) +
               brt(19, b"\0" + wide("ünï ☃ 😀")) + brt(160))
    rows = {
        "basic": [
            (0, [brt(7, cell(0, 0) + struct.pack("<I", 0)), brt(6, cell(1, 0) + wide("inline ☃")),
                 brt(2, cell(2, 0) + rk_int(42)), brt(5, cell(3, 0) + struct.pack("<d", -2.5))]),
            (2, [brt(2, cell(0, 1) + rk_int(45000)), brt(5, cell(1, 2) + struct.pack("<d", 45000.75)),
                 brt(4, cell(2, 0) + b"\x01"), brt(3, cell(3, 0) + b"\x07"),
                 brt(8, cell(4, 0) + wide("calc") + bytes(6)),
                 brt(9, cell(5, 0) + struct.pack("<d", 84.0) + bytes(6)), brt(1, cell(6, 0))]),
            (3, [brt(7, cell(1, 0) + struct.pack("<I", 1)),
                 brt(2, cell(16383, 0) + struct.pack("<I", (250 << 2) | 3))]),
        ],
        "mac": [(0, [brt(2, cell(0, 1) + rk_int(43538))])],
    }[sheet]
    data = brt(129) + brt(145)
    for row, cells in rows:
        data += brt(0, struct.pack("<IIH", row, 0, 300) + bytes(5)) + b"".join(cells)
    data += brt(146) + brt(130)
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.bin"/></Relationships>')
        z.writestr("xl/_rels/workbook.bin.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.bin"/>'
                   f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.bin"/>'
                   f'<Relationship Id="rId3" Type="{REL}/sharedStrings" Target="sharedStrings.bin"/>'
                   '</Relationships>')
        z.writestr("xl/workbook.bin", book)
        z.writestr("xl/styles.bin", styles)
        z.writestr("xl/sharedStrings.bin", strings)
        z.writestr("xl/worksheets/sheet1.bin", data[:len(data) - cut])


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    openpyxl_books()
    xlwt_books()
    raw_books()
    raw_xls()
    raw_xlsb("raw.xlsb", "basic")
    raw_xlsb("raw1904.xlsb", "mac", date1904=True)
    raw_xlsb("raw_xlsb.bin", "mac")
    raw_xlsb("cut.xlsb", "basic", cut=8)
