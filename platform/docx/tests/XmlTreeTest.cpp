// The XML tree of the package parts: what a round trip keeps, and the input
// it refuses.
#include "XmlTree.h"

#include <gtest/gtest.h>

namespace {

using Docx::detail::XmlPart;

TEST(DocxXmlTree, RoundTripKeepsWhatWordNeeds) {
  const struct {
    const char* in;
    const char* out;  // after the declaration
  } cases[] = {
      // A run of a single space and the order of attributes and declarations.
      {"<w:r xmlns:w=\"urn:w\" b=\"1\" a=\"2\"><w:t xml:space=\"preserve\"> </w:t></w:r>",
       "<w:r xmlns:w=\"urn:w\" b=\"1\" a=\"2\"><w:t xml:space=\"preserve\"> </w:t></w:r>"},
      // Escapes in text and attributes; a character reference comes back as
      // the character, a quote in an attribute as an escape.
      {"<a t=\"x&quot;&amp;&lt;\">&lt;&amp;&gt; &#x41;</a>", "<a t=\"x&quot;&amp;&lt;\">&lt;&amp;&gt; A</a>"},
      // Comments, processing instructions and CDATA stay; empty elements close.
      {"<a><!-- note --><?mso-app x?><![CDATA[<raw>]]><b></b></a>",
       "<a><!-- note --><?mso-app x?><![CDATA[<raw>]]><b/></a>"},
      // Line ends inside attribute values survive as references.
      {"<a v=\"1&#10;2\">\n</a>", "<a v=\"1&#10;2\">\n</a>"},
  };
  for (const auto& c : cases) {
    XmlPart part;
    QString error;
    ASSERT_TRUE(Docx::detail::parseXml(QByteArray(c.in), &part, &error)) << c.in << ": " << error.toStdString();
    const QByteArray written = Docx::detail::writeXml(part);
    const QByteArray expected = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + c.out;
    EXPECT_EQ(written.toStdString(), expected.toStdString()) << c.in;
  }
  XmlPart standalone;
  QString error;
  ASSERT_TRUE(Docx::detail::parseXml("<?xml version=\"1.0\" standalone=\"yes\"?><a/>", &standalone, &error));
  EXPECT_TRUE(Docx::detail::writeXml(standalone).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
}

TEST(DocxXmlTree, RefusesBrokenAndEntityLadenInput) {
  const char* const bad[] = {
      "<a><b></a>",
      "",
      "<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\">]><a>&x;</a>",
      "<a>&undefined;</a>",
  };
  for (const char* in : bad) {
    XmlPart part;
    QString error;
    EXPECT_FALSE(Docx::detail::parseXml(QByteArray(in), &part, &error)) << in;
    EXPECT_FALSE(error.isEmpty()) << in;
  }
}

}  // namespace
