/*
 * Checks how address text is assembled: TextParts drops blanks and repeats before joining,
 * street_and_number orders street and number by country, document_text merges a document's own
 * tags with its PlaceContext, and country codes and JSON document lines come out in fixed forms.
 */
#include "text_parts.h"

#include <gtest/gtest.h>

#include "country.h"
#include "json_out.h"

namespace mirta::osm {
namespace {

TEST(TextParts, SkipsBlankAndRepeatedPartsIgnoringCase) {
  TextParts parts;
  // Blank and whitespace-only parts are dropped, and repeats match ignoring case and trailing
  // spaces, non-ASCII letters included; the first spelling seen is the one kept.
  for (const char* p : {"Berlin", "", "  ", "berlin", "BERLIN ", "Deutschland", "ÄRGERN", "ärgern"})
    parts.add(p);
  EXPECT_EQ(parts.join(), "Berlin, Deutschland, ÄRGERN");
}

TEST(StreetAndNumber, OrderFollowsTheCountry) {
  EXPECT_EQ(street_and_number("Hauptstraße", "5", "DE"), "Hauptstraße 5");
  EXPECT_EQ(street_and_number("Main Street", "12", "US"), "12 Main Street");
  EXPECT_EQ(street_and_number("Rue de Rivoli", "3", "FR"), "3 Rue de Rivoli");
  // An empty country code gets the number-first order.
  EXPECT_EQ(street_and_number("Main Street", "12", ""), "12 Main Street");
  EXPECT_EQ(street_and_number("Hauptstraße", "", "DE"), "Hauptstraße");
}

TEST(DocumentText, OwnTagsWinOverSurroundings) {
  const PlaceContext around{"Altstadt", "Musterstadt", "Landkreis", "Bayern", "Deutschland", "DE"};
  PendingDoc doc;
  doc.layer = Layer::kAddress;
  doc.street = "Ringweg";
  doc.housenumber = "7";
  // With no city or postcode of its own, the context's town is used; the suburb and county from
  // the context do not appear in an address.
  EXPECT_EQ(document_text(doc, around), "Ringweg 7, Musterstadt, Bayern, Deutschland");
  doc.city = "Sonnendorf";
  doc.postcode = "80333";
  EXPECT_EQ(document_text(doc, around), "Ringweg 7, 80333 Sonnendorf, Bayern, Deutschland");
  doc.country_code = "GB";  // the object's own country decides the order
  EXPECT_EQ(document_text(doc, around), "7 Ringweg, 80333 Sonnendorf, Bayern, Deutschland");
}

TEST(DocumentText, PlacesNameTheirTownOnlyWhenSmallerThanOne) {
  const PlaceContext around{"", "Berlin", "", "Berlin", "Deutschland", "DE"};
  PendingDoc doc;
  doc.name = "Berlin";
  doc.layer = Layer::kCity;
  // The state, also Berlin, repeats the town and is dropped as a duplicate.
  EXPECT_EQ(document_text(doc, around), "Berlin, Deutschland");
  doc.name = "Kreuzberg";
  doc.layer = Layer::kSuburb;
  EXPECT_EQ(document_text(doc, around), "Kreuzberg, Berlin, Deutschland");
}

TEST(DocumentText, StationsNameWhoRunsThemUnlessTheNameDoes) {
  const PlaceContext around{"", "Musterstadt", "", "", "", ""};
  PendingDoc doc;
  doc.layer = Layer::kChargingStation;
  doc.operator_name = "IONITY";
  EXPECT_EQ(document_text(doc, around), "Charging station, IONITY, Musterstadt");
  doc.name = "Ionity Musterstadt Ost";
  doc.network = "IONITY";
  // Once a name is set it replaces the generic label, and the operator is no longer added.
  EXPECT_EQ(document_text(doc, around), "Ionity Musterstadt Ost, Musterstadt");
}

TEST(CountryCode, PackedAsTheSampleDoes) {
  // The expected values fit (first letter − 'A') × 26 + (second letter − 'A'): D and E give 3 × 26
  // + 4 = 82, Z and Z give 25 × 26 + 25 = 675.
  EXPECT_EQ(pack_country_code("DE"), 82);
  EXPECT_EQ(pack_country_code("AA"), 0);
  EXPECT_EQ(pack_country_code("ZZ"), 675);
  EXPECT_FALSE(pack_country_code("D").has_value());
  EXPECT_FALSE(pack_country_code("de").has_value());
  EXPECT_EQ(normalize_country_code(" de "), "DE");
  EXPECT_EQ(normalize_country_code("DEU"), "");
}

TEST(JsonOut, DocumentLineNumbers) {
  std::string out;
  // A longitude of -1e-8 is written as a plain 0, and the trailing nullopt adds no key to the
  // line.
  append_document_line(out, DocumentLine{7, 52.5, -0.00000001, "x", 9, 20, std::nullopt});
  EXPECT_EQ(out, "{\"id\":7,\"lat\":52.5,\"lon\":0,\"text\":\"x\",\"attr1\":9,\"attr2\":20}\n");
}

}  // namespace
}  // namespace mirta::osm
