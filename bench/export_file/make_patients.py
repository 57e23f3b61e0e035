#!/usr/bin/python3
"""Writes the benchmark's patient file as CSV with a header row.

usage: make_patients.py ROWS OUT.csv [COPIES]

Columns: id, nhs_number (valid check digit), given_name, family_name,
date_of_birth (YYYY-MM-DD), postcode (UK form), score (float with two
decimals), active (true/false), ward, notes (one row in ten holds a comma,
a quote or a line break). The same seed always gives the same file. With
COPIES the data rows are written that many times, ids running on, so a
large file costs no more to make than a small one.
"""
import csv
import io
import random
import sys

GIVEN = ["Oliver", "Amelia", "George", "Isla", "Harry", "Ava", "Noah", "Mia", "Jack", "Ivy",
         "Leo", "Grace", "Arthur", "Freya", "Muhammad", "Lily", "Oscar", "Florence", "Theo",
         "Willow", "Aarav", "Siobhan", "Zoë", "Chloé"]
FAMILY = ["Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies",
          "Patel", "Robinson", "Wright", "Thompson", "Evans", "Walker", "O'Brien", "Khan",
          "Murphy", "Hughes", "Edwards", "Green"]
WARDS = ["Cardiology", "Oncology", "Maternity", "A&E", "Paediatrics", "Neurology",
         "Orthopaedics", "Renal"]
AREAS = ["SW", "N", "E", "W", "B", "M", "LS", "G", "EH", "CF", "BT", "NE", "L", "S"]
LETTERS = "ABDEFGHJLNPQRSTUWXYZ"
NOTES_PLAIN = ["routine follow-up", "no known allergies", "reviewed by registrar",
               "awaiting results", "discharged home", ""]
NOTES_ODD = ['allergic to penicillin, latex', 'said "fine" at review',
             "line one\nline two", 'mixed, "quoted"\nand broken']


def nhs_number(rng):
    while True:
        digits = [rng.randrange(10) for _ in range(9)]
        total = sum(d * (10 - i) for i, d in enumerate(digits))
        check = 11 - total % 11
        if check == 11:
            check = 0
        if check != 10:
            return "".join(map(str, digits)) + str(check)


def postcode(rng):
    area = rng.choice(AREAS)
    district = str(rng.randrange(1, 20))
    return f"{area}{district} {rng.randrange(10)}{rng.choice(LETTERS)}{rng.choice(LETTERS)}"


def main():
    rows = int(sys.argv[1])
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    rng = random.Random(20240517)
    # Everything after the id, already CSV-quoted, so copies only prefix ids.
    tails = []
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    for i in range(1, rows + 1):
        dob = f"{rng.randrange(1925, 2024)}-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}"
        notes = rng.choice(NOTES_ODD) if i % 10 == 0 else rng.choice(NOTES_PLAIN)
        w.writerow([nhs_number(rng), rng.choice(GIVEN), rng.choice(FAMILY), dob, postcode(rng),
                    f"{rng.uniform(0, 100):.2f}", "true" if rng.random() < 0.5 else "false",
                    rng.choice(WARDS), notes])
        tails.append(buf.getvalue())
        buf.seek(0)
        buf.truncate()
    with open(sys.argv[2], "w", newline="", encoding="utf-8") as f:
        f.write("id,nhs_number,given_name,family_name,date_of_birth,postcode,score,active,ward,"
                "notes\n")
        n = 0
        for _ in range(copies):
            for tail in tails:
                n += 1
                f.write(f"{n},{tail}")


if __name__ == "__main__":
    main()
