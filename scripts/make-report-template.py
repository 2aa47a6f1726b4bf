#!/usr/bin/env python3
"""Writes the site-survey report template (deskpanels/share/trafficsite/report.docx).

The report dialog fills the template by bookmark names and appends the note
pictures to its first table, which has four columns and eight rows:

  row 0  Title                                   (all four columns)
  row 1  Reportnumber                            (all four columns)
  row 2  SketchImage                             (all four columns)
  row 3  Basemap: the sketch picture             (all four columns)
  row 4  Drafter | DrafterName | Drawtime | Drawtimevalue
  row 5  DriverA | DriverAName | DriverB  | DriverBName
  row 6  CartA   | CartANum    | CartB    | CartBNum
  row 7  NoteImageTitle                          (all four columns)

Run with Debian's python3 (python3-docx):
  /usr/bin/python3 scripts/make-report-template.py [output.docx]
"""
import datetime
import pathlib
import sys

import docx
from docx.enum.table import WD_TABLE_ALIGNMENT
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from docx.shared import Mm, Pt

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "deskpanels/share/trafficsite/report.docx"

doc = docx.Document()
section = doc.sections[0]
section.page_width, section.page_height = Mm(210), Mm(297)
section.left_margin = section.right_margin = Mm(20)
section.top_margin = section.bottom_margin = Mm(18)
normal = doc.styles["Normal"]
normal.font.name = "DejaVu Sans"
normal.font.size = Pt(10.5)

next_id = iter(range(1, 1000))


def bookmark(paragraph, name, placeholder="", size=None, bold=False):
    """A bookmark around one placeholder run (none for a picture's place)."""
    ident = str(next(next_id))
    start = OxmlElement("w:bookmarkStart")
    start.set(qn("w:id"), ident)
    start.set(qn("w:name"), name)
    paragraph._p.append(start)
    if placeholder:
        run = paragraph.add_run(placeholder)
        run.bold = bold
        if size:
            run.font.size = Pt(size)
    end = OxmlElement("w:bookmarkEnd")
    end.set(qn("w:id"), ident)
    paragraph._p.append(end)


table = doc.add_table(rows=8, cols=4)
table.style = "Table Grid"
table.alignment = WD_TABLE_ALIGNMENT.CENTER
widths = [Mm(30), Mm(55), Mm(30), Mm(55)]
for row in table.rows:
    for cell, width in zip(row.cells, widths):
        cell.width = width


def whole_row(index, name, placeholder, align, size=None, bold=False):
    cell = table.cell(index, 0).merge(table.cell(index, 3))
    paragraph = cell.paragraphs[0]
    paragraph.alignment = align
    bookmark(paragraph, name, placeholder, size, bold)


whole_row(0, "Title", "Site survey report", WD_ALIGN_PARAGRAPH.CENTER, 18, True)
whole_row(1, "Reportnumber", "Report book number:", WD_ALIGN_PARAGRAPH.RIGHT)
whole_row(2, "SketchImage", "Sketch", WD_ALIGN_PARAGRAPH.LEFT, None, True)
whole_row(3, "Basemap", "", WD_ALIGN_PARAGRAPH.CENTER)
pairs = [
    ("Drafter", "Drawn by", "DrafterName", "Drawtime", "Drawn at", "Drawtimevalue"),
    ("DriverA", "Party A", "DriverAName", "DriverB", "Party B", "DriverBName"),
    ("CartA", "Plate A", "CartANum", "CartB", "Plate B", "CartBNum"),
]
for offset, (left, left_text, left_value, right, right_text, right_value) in enumerate(pairs):
    cells = table.rows[4 + offset].cells
    bookmark(cells[0].paragraphs[0], left, left_text, None, True)
    bookmark(cells[1].paragraphs[0], left_value, "-")
    bookmark(cells[2].paragraphs[0], right, right_text, None, True)
    bookmark(cells[3].paragraphs[0], right_value, "-")
whole_row(7, "NoteImageTitle", "Notes", WD_ALIGN_PARAGRAPH.CENTER, None, True)

# Fixed document properties, so that the template only changes with its content.
stamp = datetime.datetime(2026, 1, 1, 0, 0, 0)
props = doc.core_properties
props.author = props.last_modified_by = "QLXOrvikModel"
props.title = "Site survey report"
props.created = props.modified = stamp
props.revision = 1

OUT.parent.mkdir(parents=True, exist_ok=True)
doc.save(str(OUT))
print(OUT)
