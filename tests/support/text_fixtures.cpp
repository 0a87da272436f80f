/*
 * Builds PNGs that carry text chunks, each paired with the list of entries it was made from, and
 * works out the text block those entries should give. One entry drives both sides: Picture encodes
 * it into a chunk, and ExpectedBlock filters and formats the same entry, so the expected text
 * comes without parsing the PNG. Texts stay in the bytes their chunk type stores, Latin-1 or
 * UTF-8, until a FieldConverter turns them into the block's encoding.
 */
#include "tests/support/text_fixtures.h"

#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies by length, so a NUL inside the text would survive, and a char such as '\xE9' becomes 233
// whether char is signed or not.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The TextForm and GetText bits, as the plug-in's settings table names them.
constexpr std::uint32_t kItxtBit = 1, kAfterImageDataBit = 8;
// These are tested against getText, the two above against textForm. kAll and kItxtBit are both 1,
// so a mix-up would compile and go unnoticed for some settings.
constexpr std::uint32_t kAll = 1, kPlainBit = 2, kCompressedBit = 4;

// Must branch as TypeOf does, `international` first: the two results are paired in one chunk, and
// a compressed iTXt is still an iTXt, not a zTXt.
Bytes ChunkDataOf(const FixtureEntry& entry) {
  if (entry.international) return InternationalTextData(entry.keyword, entry.text, entry.compressed);
  return entry.compressed ? CompressedTextData(entry.keyword, entry.text) : TextData(entry.keyword, entry.text);
}

const char* TypeOf(const FixtureEntry& entry) {
  return entry.international ? "iTXt" : entry.compressed ? "zTXt" : "tEXt";
}

// A 5 x 4 RGB picture whose image data lies in three IDAT chunks, the entries before and after
// it as they say, and `behindIend` chunks after IEND.
TextFixture Picture(std::string name, std::vector<FixtureEntry> entries, const Bytes& behindIend = {}) {
  PngBuilder builder(MakeRawImage(5, 4, 8, 2, 7));
  builder.SplitImageData({20, 20});
  // The entries are returned in the order given, so callers list those before the image data
  // first; otherwise the list would no longer be in file order.
  for (const FixtureEntry& entry : entries) {
    if (entry.afterImageData) {
      // IEND is looked up anew for each entry because every insertion moves it one chunk further
      // back.
      builder.Insert(builder.Find("IEND"), TypeOf(entry), ChunkDataOf(entry));  // in order, before IEND
    } else {
      builder.InsertBeforeImageData(TypeOf(entry), ChunkDataOf(entry));
    }
  }
  Bytes png = builder.Build();
  // Appended to the finished file and left out of the entries, so a block that shows this text
  // fails the comparison.
  png.insert(png.end(), behindIend.begin(), behindIend.end());
  return TextFixture{std::move(name), std::move(png), std::move(entries)};
}

// The three flags are positional: international, compressed, afterImageData.
FixtureEntry Plain(std::string keyword, std::string text) { return {std::move(keyword), std::move(text), false, false, false}; }
FixtureEntry Compressed(std::string keyword, std::string text) { return {std::move(keyword), std::move(text), false, true, false}; }
FixtureEntry International(std::string keyword, std::string text, bool compressed) {
  return {std::move(keyword), std::move(text), true, compressed, false};
}
FixtureEntry After(FixtureEntry entry) {
  entry.afterImageData = true;
  return entry;
}

// Latin-1 texts, written as their bytes.
const std::string kCafe = "Caf\xE9 cr\xE8me br\xFBl\xE9" "e";
const std::string kAuthor = "Zo\xEB \xC5ngstr\xF6m";
// The literals are split after \xDC and \xB0 because a hex escape takes every hex digit that
// follows, and the "b" and "C" would be read as part of it.
const std::string kSigns = "\xDC" "berraschung: \xBD \xD7 \xBE, 20\xB0" "C \xB1 1\xB0, \xA7 3 \xB6 2, 6 \xF7 2";

// UTF-8, so it has to go into an International entry. The byte order mark in the `begin` attribute
// is part of the text and unrelated to FieldConverter's prefix.
const std::string kXmp =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">\xE5\xA4\x95\xE7\x84\xBC\xE3\x81\x91 (Sunset)</rdf:li>"
    "</rdf:Alt></dc:title>\n<dc:creator><rdf:Seq><rdf:li>Zo\xC3\xAB</rdf:li></rdf:Seq></dc:creator>\n"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

}  // namespace

Bytes InternationalTextData(const std::string& keyword, const std::string& text, bool compressed,
                            const std::string& language, const std::string& translatedKeyword) {
  Bytes data = BytesOf(keyword);
  // The method byte is written even when the text is not compressed. For the keyword "Title",
  // uncompressed and with language and translated keyword empty, 10 bytes precede the text: 5
  // letters and 5 zeros.
  data.insert(data.end(), {0, static_cast<std::uint8_t>(compressed ? 1 : 0), 0});
  data.insert(data.end(), language.begin(), language.end());
  data.push_back(0);
  data.insert(data.end(), translatedKeyword.begin(), translatedKeyword.end());
  data.push_back(0);
  const Bytes body = compressed ? Deflate(BytesOf(text)) : BytesOf(text);
  data.insert(data.end(), body.begin(), body.end());
  return data;
}

std::string GeneratorPrompt(std::size_t bytes) {
  static const std::string kPieces[] = {
      "masterpiece, best quality, a lighthouse on a cliff at dusk, ",
      "\xE5\xA4\x95\xE6\x9A\xAE\xE3\x82\x8C\xE3\x81\xAE\xE7\x81\xAF\xE5\x8F\xB0, ",  // 夕暮れの灯台
      "(volumetric light:1.2), waves, seagulls, ",
      "Negative prompt: blurry, lowres, watermark\nSteps: 30, Sampler: DPM++ 2M, CFG scale: 7, Seed: ",
  };
  std::string prompt;
  for (std::size_t i = 0; prompt.size() < bytes; ++i) {
    prompt += kPieces[i % 4];
    // The changing seed keeps the repeated blocks from being identical: i = 3 gives 3000009, i = 7
    // gives 7000021.
    if (i % 4 == 3) prompt += std::to_string(1000003 * i % 4294967291u) + "\n";
  }
  // Cut at a character's start, so that the prompt stays UTF-8.
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(prompt[cut]) & 0xC0) == 0x80) --cut;
  // The result can be a little shorter than asked. For 61 bytes, the first piece fills 60 and byte
  // 61 falls inside a three-byte character, so the cut moves back to 60.
  prompt.resize(cut);
  return prompt;
}

std::vector<TextFixture> TextFixtures() {
  // A complete chunk, not just its data, since it is appended to the file as it is.
  const Bytes behindIend = Chunk("tEXt", TextData("Behind", "IEND"));
  return {
      Picture("latin1", {Plain("Title", kCafe), Plain("Author name", kAuthor), Compressed("Comment", kSigns)}),
      Picture("japanese",
              {International("Title", "\xE5\xA4\x95\xE7\x84\xBC\xE3\x81\x91\xE3\x81\xAE\xE5\xAF\x8C\xE5\xA3\xAB"
                                      "\xE5\xB1\xB1",  // 夕焼けの富士山
                             false),
               International("Description",
                             "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C\xE6\x99\xAF\xE3\x80\x81\xE4\xBA"
                             "\x8C\xE3\x80\x87\xE4\xBA\x8C\xE5\x9B\x9B\xE5\xB9\xB4\xE3\x80\x82",  // 東京の夜景、二〇二四年。
                             true)}),
      Picture("chinese",
              {International("Comment",
                             "\xE8\xBF\x99\xE6\x98\xAF\xE9\x95\xBF\xE5\x9F\x8E\xE4\xB8\x8E\xE9\xBB\x84\xE6\xB2\xB3"
                             "\xE3\x80\x82",  // 这是长城与黄河。
                             true),
               International("Author", "\xE5\xBC\xB5\xE4\xB8\x89", false)}),  // 張三
      Picture("emoji", {International("Comment",
                                      "Sunset \xF0\x9F\x8C\x85 at the beach \xF0\x9F\x8F\x96\xEF\xB8\x8F "
                                      "\xE2\x9D\xA4\xEF\xB8\x8F",
                                      false)}),
      Picture("mixed",
              {Plain("Software", "Tavik test"),
               International("parameters",
                             "a cat, \xE7\x8C\xAB, \xD0\xBA\xD0\xBE\xD1\x88\xD0\xBA\xD0\xB0, \xCE\xB3\xCE\xAC\xCF"
                             "\x84\xCE\xB1, \xD9\x82\xD8\xB7\xD8\xA9, \xF0\x9F\x90\xB1, caf\xC3\xA9\nSteps: 20",
                             false),
               Compressed("Comment", kCafe)}),
      Picture("xmp", {International("XML:com.adobe.xmp", kXmp, false)}),
      Picture("prompt", {International("parameters", GeneratorPrompt(200000), false)}),
      Picture("after-image-data",
              {Plain("Title", "Before"), After(Plain("Comment", "after the image data")),
               After(Compressed("Author", "Jos\xE9")),
               After(International("Title", "\xE5\xBE\x8C\xE6\x9B\xB8\xE3\x81\x8D", true))},  // 後書き
              behindIend),
  };
}

std::string ExpectedBlock(const std::vector<FixtureEntry>& entries, std::uint32_t getText,
                          std::uint32_t textForm, const FieldConverter& converter) {
  std::string block;
  for (const FixtureEntry& entry : entries) {
    if (entry.international && (textForm & kItxtBit) == 0) continue;
    if (entry.afterImageData && (textForm & kAfterImageDataBit) == 0) continue;
    // kAll admits both kinds; otherwise the entry's own bit decides. A compressed entry has the
    // mask 1 | 4 = 5, so getText 2 drops it and 6 keeps it. Compressed iTXt follows the same bit
    // as zTXt.
    if ((getText & (kAll | (entry.compressed ? kCompressedBit : kPlainBit))) == 0) continue;
    // Only the text of an iTXt is UTF-8; its keyword is Latin-1 like the others and is converted
    // that way below.
    const std::string text = entry.international ? converter.utf8(entry.text) : converter.latin1(entry.text);
    // Appended piece by piece: GCC 12 misreads the chain of + on strings once inlined (-Wrestrict).
    block.append("[").append(converter.latin1(entry.keyword)).append(entry.compressed ? "]\n" : "]");
    // With getText 1, textForm 8 and StoredFields, "after-image-data" gives "[Title]Before",
    // "[Comment]after the image data", then "[Author]" with its text on the next line; the iTXt is
    // left out.
    block.append(text).append("\n");
  }
  // Returns before pop_back, which needs a character to remove, and before the prefix, so that no
  // text gives an empty string rather than a lone byte order mark.
  if (block.empty()) return block;
  block.pop_back();  // the last line feed is the block's NUL
  return converter.prefix + block;
}

// Nothing is converted, so one block can hold both encodings: in "mixed", é is C3 A9 in the iTXt
// and E9 in the zTXt.
FieldConverter StoredFields() {
  const auto same = [](const std::string& field) { return field; };
  return FieldConverter{same, same, ""};
}

}  // namespace tavik::test
