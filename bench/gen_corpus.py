#!/usr/bin/python3
"""Deterministic synthetic corpora for benchmarks and large tests.

    gen_corpus.py docs --count N [--seed S] [--first-id ID] [--output PATH]
    gen_corpus.py chargers --count N [--seed S] [--first-id ID] [--output PATH]

`docs` writes address documents as JSON Lines, the input of mirta-index:
German, French, Spanish, Polish, Greek, Turkish and British addresses with
street names (non-ASCII letters included), house numbers, postcodes, cities and
countries, with coordinates near their city. Street types ("straße", "street",
"rue", "ulica", ...) and big cities make frequent tokens; about one street in
twenty has a made-up name, a long tail of rare tokens.
  attr1  3 (address)
  attr2  country: 1 DE, 2 FR, 3 ES, 4 PL, 5 GR, 6 TR, 7 GB
  attr3  the house number, absent for about one document in ten

`chargers` writes a charger overlay (one JSON array, one record per line) with
stations scattered around the same cities.

The same arguments give the same bytes. Output is streamed, so any size works;
"-" or no --output writes to standard output. Standard library only.
"""
import argparse
import json
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools" / "sample-data"))
import synthetic_chargers  # noqa: E402

ATTR1_ADDRESS = 3

# Syllables for made-up street names: the rare tokens of the corpus.
_SYLLABLES = ["ka", "lo", "mir", "ven", "dra", "tol", "bu", "se", "ran", "gö", "ła", "ще", "ří",
              "vi", "nor", "ak", "el", "zu", "pe", "ström", "ña", "ös", "ki", "ta", "ev", "ni"]


class Country:
    """Addresses of one country: how its streets are named and written."""

    def __init__(self, code, attr2, name, weight, cities, stems, forms, postcode, number_first=False,
                 number_prefix="", whole=()):
        self.code, self.attr2, self.name, self.weight = code, attr2, name, weight
        self.cities = cities            # (name, lat, lon, postcode prefix)
        self.forms = forms              # format strings with {s}: "{s}straße", "rue {s}"
        self.postcode = postcode        # (city's postcode prefix, random 0..9999) -> postcode
        self.number_first = number_first
        self.number_prefix = number_prefix
        # Every stem in every form, plus names that follow no pattern.
        self.streets = [form.format(s=stem) for stem in stems for form in forms] + list(whole)

    def street(self, rnd):
        if rnd() < 0.05:
            form = self.forms[int(rnd() * len(self.forms))]
            return form.format(s=_rare_stem(rnd))
        return self.streets[int(rnd() * len(self.streets))]

    def text(self, rnd, street, number, city):
        postcode = self.postcode(city[3], int(rnd() * 10000))
        house = f"{self.number_prefix}{number}"
        line = f"{house} {street}" if self.number_first else f"{street} {house}"
        return f"{line}, {postcode} {city[0]}, {self.name}"


COUNTRIES = [
    Country("DE", 1, "Deutschland", 25,
            [("Berlin", 52.52, 13.405, "10"), ("Hamburg", 53.551, 9.994, "20"), ("München", 48.137, 11.575, "80"),
             ("Köln", 50.938, 6.96, "50"), ("Frankfurt am Main", 50.11, 8.682, "60"), ("Stuttgart", 48.776, 9.183, "70"),
             ("Düsseldorf", 51.228, 6.774, "40"), ("Leipzig", 51.34, 12.375, "04"), ("Nürnberg", 49.452, 11.077, "90"),
             ("Göttingen", 51.541, 9.916, "37"), ("Lübeck", 53.866, 10.687, "23"), ("Würzburg", 49.791, 9.953, "97")],
            ["Haupt", "Bahnhof", "Goethe", "Schiller", "Linden", "Kirch", "Schul", "Garten", "Müller",
             "Königs", "Mühlen", "Rosen", "Wald", "Bismarck", "Höhen", "Brücken", "Großbeeren", "Fröbel", "Schloß"],
            ["{s}straße", "{s}strasse", "{s}straße", "{s}weg", "{s}allee", "{s}platz"],
            lambda p, n: f"{p}{n % 1000:03d}",
            whole=["Berliner Straße", "Weißenseer Straße", "Am Rathaus", "Unter den Linden", "Ringstraße",
                   "Friedrich-Ebert-Straße", "Frankfurter Strasse", "Straße des 17. Juni"]),
    Country("FR", 2, "France", 18,
            [("Paris", 48.857, 2.352, "75"), ("Marseille", 43.296, 5.37, "13"), ("Lyon", 45.764, 4.836, "69"),
             ("Toulouse", 43.605, 1.444, "31"), ("Nice", 43.71, 7.262, "06"), ("Nantes", 47.218, -1.554, "44"),
             ("Besançon", 47.238, 6.024, "25"), ("Orléans", 47.903, 1.909, "45"), ("Saint-Étienne", 45.44, 4.387, "42")],
            ["de la République", "Victor Hugo", "Jean Jaurès", "de la Gare", "des Écoles", "du Général de Gaulle",
             "Pasteur", "de l'Église", "des Lilas", "Émile Zola", "du Château", "Sainte-Thérèse", "de la Forêt",
             "Gambetta", "des Prés", "du Moulin"],
            ["rue {s}", "rue {s}", "avenue {s}", "boulevard {s}", "place {s}", "chemin {s}", "allée {s}",
             "impasse {s}"],
            lambda p, n: f"{p}{n % 1000:03d}", number_first=True),
    Country("ES", 3, "España", 15,
            [("Madrid", 40.417, -3.704, "28"), ("Barcelona", 41.385, 2.173, "08"), ("Valencia", 39.47, -0.376, "46"),
             ("Sevilla", 37.389, -5.984, "41"), ("Málaga", 36.721, -4.421, "29"), ("Córdoba", 37.888, -4.779, "14"),
             ("A Coruña", 43.362, -8.411, "15"), ("León", 42.599, -5.567, "24")],
            ["Mayor", "de Alcalá", "de la Constitución", "del Sol", "San José", "Núñez de Balboa", "de Peñalver",
             "Real", "de la Iglesia", "de Andalucía", "del Río", "Nueva", "de España", "Cervantes", "de la Paz"],
            ["Calle {s}", "Calle {s}", "Avenida {s}", "Paseo {s}", "Plaza {s}", "Camino {s}", "Ronda {s}"],
            lambda p, n: f"{p}{n % 1000:03d}"),
    Country("PL", 4, "Polska", 12,
            [("Warszawa", 52.23, 21.012, "0"), ("Kraków", 50.065, 19.945, "3"), ("Łódź", 51.759, 19.456, "9"),
             ("Wrocław", 51.108, 17.039, "5"), ("Poznań", 52.406, 16.925, "6"), ("Gdańsk", 54.352, 18.647, "8"),
             ("Szczecin", 53.428, 14.553, "7"), ("Białystok", 53.133, 23.169, "1")],
            ["Marszałkowska", "Świętokrzyska", "Łąkowa", "Źródlana", "Żeromskiego", "Mickiewicza", "Kościuszki",
             "Piłsudskiego", "Słoneczna", "Ogrodowa", "Kwiatowa", "Długa", "Leśna", "Jagiellońska", "Grunwaldzka"],
            ["ul. {s}", "ul. {s}", "ulica {s}", "al. {s}", "pl. {s}", "os. {s}"],
            lambda p, n: f"{p}{n // 1000}-{n % 1000:03d}"),
    Country("GR", 5, "Ελλάδα", 8,
            [("Αθήνα", 37.984, 23.728, "10"), ("Θεσσαλονίκη", 40.64, 22.944, "54"), ("Πάτρα", 38.246, 21.735, "26"),
             ("Ηράκλειο", 35.339, 25.144, "71"), ("Λάρισα", 39.639, 22.419, "41"), ("Βόλος", 39.362, 22.942, "38")],
            ["Ερμού", "Αθηνάς", "Πανεπιστημίου", "Σταδίου", "Ακαδημίας", "Βασιλίσσης Σοφίας", "Αγίου Δημητρίου",
             "Ελευθερίου Βενιζέλου", "Πατησίων", "Αριστοτέλους", "Εγνατίας", "Τσιμισκή"],
            ["Οδός {s}", "{s}", "Λεωφόρος {s}", "Πλατεία {s}"],
            lambda p, n: f"{p}{n // 1000} {n % 100:02d}"),
    Country("TR", 6, "Türkiye", 10,
            [("İstanbul", 41.008, 28.978, "34"), ("Ankara", 39.933, 32.86, "06"), ("İzmir", 38.423, 27.143, "35"),
             ("Bursa", 40.195, 29.06, "16"), ("Antalya", 36.897, 30.713, "07"), ("Eskişehir", 39.776, 30.52, "26"),
             ("Muğla", 37.215, 28.363, "48")],
            ["Atatürk", "İstiklal", "Cumhuriyet", "Gazi", "Çiçek", "Güneş", "Şehit Mehmet", "Öğretmenler",
             "Ihlamur", "Barış", "Inönü", "Kızılay", "Gül", "Yıldız"],
            ["{s} Caddesi", "{s} Sokak", "{s} Sokağı", "{s} Bulvarı", "{s} Caddesi"],
            lambda p, n: f"{p}{n % 1000:03d}", number_prefix="No:"),
    Country("GB", 7, "United Kingdom", 12,
            [("London", 51.507, -0.128, "SW1"), ("Manchester", 53.48, -2.242, "M1"),
             ("Birmingham", 52.486, -1.89, "B1"), ("Leeds", 53.801, -1.549, "LS1"),
             ("Glasgow", 55.864, -4.252, "G1"), ("Bristol", 51.455, -2.588, "BS1"), ("Cardiff", 51.481, -3.179, "CF1")],
            ["High", "Station", "Church", "Park", "Victoria", "Green", "Mill", "King", "Queen's", "North", "London",
             "Manor", "Albert", "Chapel"],
            ["{s} Street", "{s} Street", "{s} Road", "{s} Lane", "{s} Avenue", "{s} Close", "{s} Street"],
            lambda p, n: f"{p}{'ABCDEFGHJ'[n % 9]} {n // 1000}{'ABDEFGHJLNPQRSTUWXYZ'[n % 20]}"
                         f"{'ABDEFGHJLNPQRSTUWXYZ'[n // 20 % 20]}", number_first=True),
]


def _weighted_table(countries):
    table = []
    for country in countries:
        table.extend([country] * country.weight)
    return table


def _rare_stem(rnd):
    count = 2 + int(rnd() * 3)
    word = "".join(_SYLLABLES[int(rnd() * len(_SYLLABLES))] for _ in range(count))
    return word[:1].upper() + word[1:]


def _near(rnd, lat, lon, spread):
    return round(lat + (rnd() - 0.5) * spread, 6), round(lon + (rnd() - 0.5) * spread * 1.5, 6)


def documents(count, seed, first_id):
    """Yields JSON Lines, one document each."""
    rng = random.Random(f"docs:{seed}")
    rnd = rng.random
    table = _weighted_table(COUNTRIES)
    dumps = json.JSONEncoder(ensure_ascii=False).encode
    for doc_id in range(first_id, first_id + count):
        country = table[int(rnd() * len(table))]
        # Bigger cities first in each list, so skew towards them (frequent tokens).
        city = country.cities[int(rnd() * rnd() * len(country.cities))]
        street = country.street(rnd)
        number = 1 + int(rnd() * rnd() * 250)
        suffix = "a" if rnd() < 0.04 else ""
        text = country.text(rnd, street, f"{number}{suffix}", city)
        lat, lon = _near(rnd, city[1], city[2], 0.2)
        attr3 = "" if rnd() < 0.1 else f',"attr3":{number}'
        yield (f'{{"id":{doc_id},"lat":{lat},"lon":{lon},"text":{dumps(text)},'
               f'"attr1":{ATTR1_ADDRESS},"attr2":{country.attr2}{attr3}}}\n')


def chargers(count, seed, first_id):
    """Yields overlay records (dicts), scattered around the corpus cities."""
    rng = random.Random(f"chargers:{seed}")
    table = _weighted_table(COUNTRIES)
    for record_id in range(first_id, first_id + count):
        country = table[int(rng.random() * len(table))]
        city = country.cities[int(rng.random() * rng.random() * len(country.cities))]
        lat, lon = synthetic_chargers.offset_point(rng, city[1], city[2], 20000.0)
        yield synthetic_chargers.charger_record(rng, record_id, lat, lon)


def _open_output(path):
    if path in (None, "-"):
        return sys.stdout
    return open(path, "w", encoding="utf-8", buffering=1 << 20)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=["docs", "chargers"])
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--seed", default="1")
    parser.add_argument("--first-id", type=int, default=1)
    parser.add_argument("--output", help="file to write (default: standard output)")
    args = parser.parse_args(argv)
    if args.count < 0:
        parser.error("--count must not be negative")

    out = _open_output(args.output)
    try:
        if args.what == "docs":
            batch = []
            for line in documents(args.count, args.seed, args.first_id):
                batch.append(line)
                if len(batch) == 4096:
                    out.write("".join(batch))
                    batch.clear()
            out.write("".join(batch))
        else:
            synthetic_chargers.write_overlay(chargers(args.count, args.seed, args.first_id), out)
    finally:
        if out is not sys.stdout:
            out.close()
        else:
            out.flush()


if __name__ == "__main__":
    main()
