/*
 * Builds a seeded sample catalogue and writes it through the engine. Random drives every choice.
 * The vocabulary and the name populations are fixed by constant seeds. FillSampleRecord blanks a
 * record buffer and fills its fields at the layout's offsets. SampleDeclaration binds the
 * catalogue's fields and keys to one buffer and a path. WriteSampleCatalogue runs CREATE, OPEN,
 * STREAM, then one APPEND per filled record, then FLUSH, BUILDfile and CLOSE.
 */
#include "tools/make_sample/sample_catalogue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/conversion.h"
#include "app/declarations.h"
#include "engine/front/engine_entry.h"
#include "engine/front/operations.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

// splitmix64: a full-period generator whose output depends on nothing but
// the seed, so that samples are the same on every machine (no floating
// point anywhere below, for the same reason).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // Each call first advances the state by a fixed step, then mixes the new state. So the n-th
  // output depends only on the seed and n.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Reduces a 64-bit draw modulo `bound`, giving a value in [0, bound); for example, Below(12)
  // yields 0..11.
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }
  // A number in [low, high].
  uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
  // True for `percent` of the 100 possible values of Below(100); Chance(85) holds for draws 0..84.
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  // A rank in [0, bound) drawn so that each doubling of the rank is as
  // likely as the one before (rank r about 1/r as likely as rank 1): a few
  // words, names and labels are common, most are rare, as in real text.
  uint32_t Ranked(uint32_t bound) {
    // Counts the octaves until 1 << octaves reaches `bound`. For bound 30000 that is 15, since 1
    // << 15 = 32768.
    uint32_t octaves = 1;
    while ((1u << octaves) < bound) ++octaves;
    // The octave is drawn uniformly, so each octave is equally likely however many ranks it holds.
    // With bound 30000, octave 0 gives only rank 0, while octave 3 gives ranks 7..14.
    const uint32_t octave = Below(octaves);
    const uint32_t low = (1u << octave) - 1;
    // The last octave is cut at `bound`. For bound 30000 it spans 16383..29999. For bound 4096
    // there are 12 octaves, and the last spans 2047..4095.
    const uint32_t high = octave + 1 == octaves ? bound : (2u << octave) - 1;
    return low + Below(high - low);
  }
  template <size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& choices) {
    return choices[Below(N)];
  }

 private:
  uint64_t state_;
};

// The vocabulary: the commonest words of English first, then words made of
// syllables, a few thousand in all. Text drawn from it varies from record to
// record and holds no runs, so it does not compress away.
constexpr std::array<std::string_view, 64> kCommonWords = {
    "the", "of", "and", "to", "in", "love", "my", "you", "me", "night", "is", "on",
    "your", "all", "for", "heart", "blue", "time", "with", "from", "down", "man",
    "old", "home", "day", "song", "road", "little", "baby", "dream", "river", "world",
    "sun", "rain", "light", "way", "back", "no", "one", "girl", "dance", "blues",
    "fire", "moon", "town", "good", "long", "star", "street", "summer", "sweet", "wild",
    "train", "sea", "gold", "eyes", "lonely", "morning", "midnight", "heaven", "angel",
    "wind", "stone", "again"};
constexpr std::array<std::string_view, 28> kOnsets = {
    "b", "br", "c", "ch", "cl", "d", "dr", "f", "fl", "g", "gr", "h", "j", "k",
    "l", "m", "n", "p", "pr", "r", "s", "sh", "st", "t", "tr", "v", "w", "z"};
constexpr std::array<std::string_view, 10> kVowels = {"a", "e", "i", "o", "u",
                                                       "ai", "ea", "ou", "y", "ee"};
constexpr std::array<std::string_view, 10> kCodas = {"", "n", "r", "s", "t", "l", "nd", "ck", "m", "ng"};
// Vocabulary() fills the list to this many distinct words. PersonName relies on indices 64 and up
// being syllable words.
constexpr uint32_t kVocabularySize = 4096;

// Built once, on first use, from the fixed seed 0x5EED. Every run and every catalogue seed
// therefore sees the same word list in the same order.
const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list(kCommonWords.begin(), kCommonWords.end());
    Random random(0x5EED);
    // The common words keep ranks 0..63, so Ranked draws favour them.
    while (list.size() < kVocabularySize) {
      std::string word;
      for (uint32_t syllables = random.Between(1, 3); syllables > 0; --syllables) {
        word += random.Pick(kOnsets);
        word += random.Pick(kVowels);
        word += random.Pick(kCodas);
      }
      // A syllable word already in the list, including a common word, is dropped and drawn again.
      // The list ends with exactly kVocabularySize unique entries.
      if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
    }
    return list;
  }();
  return words;
}

// Ranked weighting means low indices, the common words, come up far more often than late syllable
// words.
std::string_view Word(Random& random) { return Vocabulary()[random.Ranked(kVocabularySize)]; }

// Only an ASCII lowercase first letter changes; other text is returned as given.
std::string Capitalized(std::string_view word) {
  std::string text(word);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// `count` words, each capitalized (as titles and names are written).
std::string Words(Random& random, uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += Capitalized(Word(random));
  }
  return text;
}

// Sentences of `count` words in all, for notes.
std::string Prose(Random& random, uint32_t count) {
  std::string text;
  bool sentence_start = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += sentence_start ? Capitalized(Word(random)) : std::string(Word(random));
    // A sentence ends after each word with a 9% chance, and always after the last. Prose therefore
    // always ends in punctuation.
    sentence_start = i + 1 == count || random.Chance(9);
    // An ending is "." 85% of the time, otherwise "!" or "?" at 7.5% each. A comma follows 6% of
    // the words that do not end a sentence.
    if (sentence_start) text += random.Chance(85) ? "." : (random.Chance(50) ? "!" : "?");
    else if (random.Chance(6)) text += ',';
  }
  return text;
}

// Names of people, bands and labels come from a numbered population, the
// same number always giving the same name: a catalogue holds many records
// of its favourite artists and labels and one of most others.
std::string PersonName(uint64_t number) {
  // Seeded from `number` alone, so the same number gives the same name in every record and every
  // catalogue.
  Random random(number * 0x2545F4914F6CDD1Dull + 17);
  // Below picks uniformly from the syllable words only (index 64..4095), so names never use the
  // common words.
  std::string name = Capitalized(Vocabulary()[kCommonWords.size() + random.Below(kVocabularySize - 64)]);
  // In one name in ten the first name shrinks to its initial, as "B.".
  if (random.Chance(10)) name = name.substr(0, 1) + ".";
  return name + " " + Capitalized(Vocabulary()[kCommonWords.size() + random.Below(kVocabularySize - 64)]);
}
std::string ArtistName(uint32_t number) {
  Random random(number * 0x9E3779B97F4A7C15ull + 3);
  // 55% of artist numbers are people, with the name PersonName gives that same number. The rest
  // are bands, 40% of them starting with "The ".
  if (random.Chance(55)) return PersonName(number);
  std::string band = random.Chance(40) ? "The " : "";
  return band + Words(random, random.Between(1, 3));
}
std::string LabelName(uint32_t number) {
  // Two of the six suffixes are empty, so a third of the labels have no suffix.
  constexpr std::array<std::string_view, 6> kSuffixes = {"Records", "Music", "Recordings", "Sound", "", ""};
  Random random(number * 0xD1B54A32D192ED03ull + 5);
  std::string label = Words(random, random.Between(1, 2));
  const std::string_view suffix = random.Pick(kSuffixes);
  return suffix.empty() ? label : label + " " + std::string(suffix);
}

constexpr std::array<std::string_view, 30> kGenres = {
    "Jazz", "Blues", "Rock", "Folk", "Classical", "Soul", "Country", "Reggae", "Electronic",
    "Pop", "Soundtrack", "World", "Jazz / Bebop", "Jazz / Fusion", "Rock / Progressive",
    "Rock / Punk", "Hip hop", "Gospel", "Latin", "Funk", "Classical / Opera",
    "Classical / Chamber", "Ambient", "Metal", "Bluegrass", "Spoken word", "Children",
    "Easy listening", "Rhythm and blues", "New age"};
constexpr std::array<std::string_view, 9> kMedia = {"CD", "LP", "Cassette", "7-inch single", "12-inch single",
                                                    "SACD", "MiniDisc", "DVD-Audio", "Reel to reel"};
constexpr std::array<std::string_view, 7> kConditions = {"Mint", "Near mint", "Very good plus", "Very good",
                                                         "Good", "Fair", "Poor"};
constexpr std::array<std::string_view, 6> kRatings = {"", "*", "**", "***", "****", "*****"};
constexpr std::array<std::string_view, 8> kCustomNotes = {
    "Signed copy", "First pressing", "Promo copy", "Import", "Limited edition", "Numbered",
    "Coloured vinyl", "Gift"};

// Field offsets and sizes of the layout (app/declarations.h).
struct Place {
  uint32_t offset;
  uint32_t size;
};
constexpr Place kTitle{0, 100}, kLendDate{100, 20}, kGivenTo{124, 50}, kDateGiven{174, 20},
    kCategory{194, 80}, kArtist{274, 80}, kLentTo{354, 50}, kLocation{404, 80},
    kLength{484, 25}, kMediaField{509, 80}, kLabel{593, 50}, kCopyDate{643, 50},
    kEngineer{693, 50}, kCustom1{743, 50}, kProducer{793, 80}, kCustom2{873, 50},
    kCondition{923, 80}, kGraphicFile{1003, 120}, kArtistKey{1140, 80}, kTitleKey{1220, 50},
    kContents{1271, 3000}, kRating{4271, 30}, kSongs{4301, 5000};
constexpr uint32_t kDeleted = 1123, kCreatedDate = 1124, kCreatedTime = 1128,
                   kChangedDate = 1132, kChangedTime = 1136, kListByStars = 1270;

// Text longer than the field is cut at its size. Shorter text leaves the rest of the field as it
// was, the blanks FillSampleRecord writes first.
void PutText(uint8_t* record, Place place, std::string_view text) {
  std::memcpy(record + place.offset, text.data(), std::min<size_t>(text.size(), place.size));
}
// Stores the value least significant byte first; for example, -1 becomes FF FF FF FF.
void PutLong(uint8_t* record, uint32_t offset, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}
// Keeps the last two decimal digits: 7 gives "07", 123 gives "23".
std::string TwoDigits(uint32_t n) {
  return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10);
}
// Month/day/year, with the day kept to 1..28 and the year to 1995..2024.
std::string Date(Random& random) {
  return TwoDigits(1 + random.Below(12)) + "/" + TwoDigits(1 + random.Below(28)) + "/" +
         std::to_string(1995 + random.Below(30));
}
// Shows hours only from an hour up: 3725 s gives "1:02:05", 185 s gives "3:05".
std::string Duration(uint32_t seconds) {
  if (seconds >= 3600) {
    return std::to_string(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" + TwoDigits(seconds % 60);
  }
  return std::to_string(seconds / 60) + ":" + TwoDigits(seconds % 60);
}

// A track list of `tracks` lines, "N. Title  m:ss", each line ended by CR LF;
// only whole lines that fit the field are kept. Answers the total playing
// time of the lines kept.
uint32_t TrackList(Random& random, uint32_t tracks, std::string* list) {
  uint32_t total = 0;
  for (uint32_t track = 1; track <= tracks; ++track) {
    const uint32_t seconds = random.Chance(90) ? random.Between(100, 420) : random.Between(30, 1500);
    std::string line = std::to_string(track) + ". " + Words(random, random.Between(1, 6));
    if (random.Chance(8)) line += random.Chance(50) ? " (live)" : " (remastered)";
    line += "  " + Duration(seconds) + "\r\n";
    // The first line that would overflow the 5000-character field ends the list. No later, shorter
    // track is tried, and its seconds are not counted.
    if (list->size() + line.size() > kSongs.size) break;
    *list += line;
    total += seconds;
  }
  return total;
}

}  // namespace

void FillSampleRecord(uint64_t seed, uint32_t index, uint8_t* record) {
  // Each record is seeded from the catalogue seed and its index. Record i is therefore the same
  // whatever the record count. Adding, removing or reordering any draw below changes every later
  // field of that record.
  Random random(seed * 0x100000001B3ull + index);
  // Program start-up's clear: text blank, numbers zero.
  std::memset(record, ' ', kCatalogueRecordLength);
  // The numeric fields get binary zeros, because the blanking above would leave them as spaces.
  for (uint32_t offset : {kBuyPriceOffset, kValueOffset, kCreatedDate, kCreatedTime,
                          kChangedDate, kChangedTime}) {
    PutLong(record, offset, 0);
  }
  record[kDeleted] = 0;
  record[kListByStars] = 0;

  std::string title = Words(random, random.Between(1, 6));
  if (random.Chance(6)) title += " Vol. " + std::to_string(random.Between(1, 12));
  if (random.Chance(5)) title += random.Chance(50) ? " (Live)" : " (Deluxe Edition)";
  // Ranked artist numbers make a few artists recur across many records.
  const std::string artist = ArtistName(random.Ranked(30000));
  PutText(record, kTitle, title);
  PutText(record, kArtist, artist);
  PutText(record, kTitleKey, Upper(title));
  PutText(record, kArtistKey, Upper(artist));
  PutText(record, kCategory, random.Pick(kGenres));
  PutText(record, kMediaField, random.Pick(kMedia));
  if (random.Chance(90)) PutText(record, kLabel, LabelName(random.Ranked(3000)));
  if (random.Chance(85)) {
    const std::string shelf = random.Chance(70)
        ? "Shelf " + std::string(1, char('A' + random.Below(12))) + std::to_string(1 + random.Below(40))
        : "Room " + std::to_string(1 + random.Below(4)) + ", box " + std::to_string(1 + random.Below(200));
    PutText(record, kLocation, shelf);
  }
  if (random.Chance(75)) PutText(record, kCopyDate, std::to_string(1930 + random.Below(95)));
  if (random.Chance(40)) PutText(record, kCondition, random.Pick(kConditions));
  // Producer, engineer and borrower numbers are offset by 100000, 200000 and 300000. Those
  // populations never share a number with artists (below 30000) or with each other.
  if (random.Chance(30)) PutText(record, kProducer, PersonName(random.Ranked(5000) + 100000));
  if (random.Chance(20)) PutText(record, kEngineer, PersonName(random.Ranked(5000) + 200000));
  if (random.Chance(8)) {
    // Borrowers and recipients share one population of 300 numbers, so the same person can appear
    // in both fields.
    PutText(record, kLentTo, PersonName(random.Ranked(300) + 300000));
    PutText(record, kLendDate, Date(random));
  }
  if (random.Chance(4)) {
    PutText(record, kGivenTo, PersonName(random.Ranked(300) + 300000));
    PutText(record, kDateGiven, Date(random));
  }
  if (random.Chance(6)) PutText(record, kCustom1, random.Pick(kCustomNotes));
  if (random.Chance(4)) PutText(record, kCustom2, "Box set " + std::to_string(1 + random.Below(40)));
  if (random.Chance(12)) {
    PutText(record, kGraphicFile, "covers\\" + Upper(artist.substr(0, 1)) + "\\" + std::to_string(index) + ".jpg");
  }
  // Notes: a fifth of the records, 10 to 80 words.
  if (random.Chance(20)) PutText(record, kContents, Prose(random, random.Between(10, 80)));
  // The rating text and the byte at kListByStars come from this one draw, so they always agree.
  const uint32_t stars = random.Below(6);
  PutText(record, kRating, kRatings[stars]);
  record[kListByStars] = static_cast<uint8_t>(stars);

  // Track lists: 85% of the records, 3 to 16 lines; one in fifty of those
  // is a box set whose list runs to thousands of characters.
  if (random.Chance(85)) {
    // 2% of the records with tracks are box sets of 40 to 160 lines. Those lists are cut at the
    // field's size by TrackList.
    const uint32_t tracks = random.Chance(2) ? random.Between(40, 160) : random.Between(3, 16);
    std::string songs;
    const uint32_t seconds = TrackList(random, tracks, &songs);
    PutText(record, kSongs, songs);
    PutText(record, kLength, Duration(seconds));
  } else if (random.Chance(60)) {
    PutText(record, kLength, Duration(random.Between(600, 4800)));
  }

  PutLong(record, kBuyPriceOffset, random.Chance(85) ? static_cast<int32_t>(random.Between(1, 60)) :
                                                       static_cast<int32_t>(random.Below(2000)));
  PutLong(record, kValueOffset, random.Chance(70) ? static_cast<int32_t>(random.Ranked(25000)) : 0);
  // Created dates fall in 72000..80998 days. Times are hundredths of a second below 8640000, one
  // day's worth. A change, when present, comes 0..399 days after creation.
  const int32_t created = 72000 + static_cast<int32_t>(random.Below(9000));  // days
  PutLong(record, kCreatedDate, created);
  PutLong(record, kCreatedTime, static_cast<int32_t>(random.Below(8640000)));  // 1/100 s
  if (random.Chance(30)) {
    PutLong(record, kChangedDate, created + static_cast<int32_t>(random.Below(400)));
    PutLong(record, kChangedTime, static_cast<int32_t>(random.Below(8640000)));
  }
}

// file.name and file.owner point into the members path_ and owner_. The declaration is usable only
// while this object lives.
SampleDeclaration::SampleDeclaration(const std::string& path, std::string_view owner)
    : path_(path), owner_(owner), fields_(*REELBIN1.record), keys_(*REELBIN1.keys), buffer_(kCatalogueRecordLength) {
  file.label = "SAMPLE";
  file.entry = &EngineEntry;
  file.name = DeclaredText{path_.c_str(), TEXT_ZERO_TERMINATED};
  file.attributes = DECL_CREATE;
  // An empty owner leaves the file unencrypted; any other owner adds DECL_ENCRYPT and becomes the
  // file's owner text.
  if (!owner_.empty()) {
    file.attributes |= DECL_ENCRYPT;
    file.owner = DeclaredText{owner_.c_str(), TEXT_ZERO_TERMINATED};
  }
  file.record_length = kCatalogueRecordLength;
  file.record = &fields_;
  file.keys = &keys_;
  file.record_buffer = buffer_.data();
  // Each key is pointed at this declaration's file, with its descriptor cleared, before any call.
  for (DeclaredKey& key : keys_) {
    key.file = &file;
    key.descriptor = nullptr;
  }
}

// Passes `argument` to the engine in the first argument cell and returns the entry's result code
// unchanged.
int32_t SampleDeclaration::Call(int32_t operation, int32_t argument) {
  EngineArgs args;
  args.cells[0] = argument;
  return file.entry(operation, file, args);
}

int32_t WriteSampleCatalogue(const std::string& path, uint32_t records, uint64_t seed, std::string_view owner) {
  SampleDeclaration sample(path, owner);
  int32_t rc = sample.Call(op::CREATE);
  // A failed CREATE or OPEN returns at once, without CLOSE.
  if (rc == 0) rc = sample.Call(op::OPEN, kConversionOpenMode);
  if (rc != 0) return rc;
  // STREAM's result is ignored; a failure there does not stop the writing.
  sample.Call(op::STREAM);
  // Writing stops at the first APPEND that fails. With zero records the loop is skipped, and the
  // empty file is still flushed and built.
  for (uint32_t index = 0; index < records && rc == 0; ++index) {
    FillSampleRecord(seed, index, sample.record());
    rc = sample.Call(op::APPEND);
  }
  if (rc == 0) rc = sample.Call(op::FLUSH);
  if (rc == 0) rc = sample.Call(op::BUILDfile);
  // CLOSE runs whenever OPEN succeeded. An earlier error code is returned in preference to CLOSE's
  // own result.
  const int32_t closed = sample.Call(op::CLOSE);
  return rc != 0 ? rc : closed;
}

}  // namespace vantrose
