// The chat's Markdown reader: which lines make which blocks, and the inline bold
// and code; everything else shows as typed.
#include <gtest/gtest.h>

#include "common/mv_markdown.h"

using namespace mirvan::kit;
using Kind = MvMdBlock::Kind;
using Span = MvMdSpan::Kind;

namespace {

std::string describeBlocks(const QList<MvMdBlock>& blocks) {
  std::string out;
  for (const MvMdBlock& b : blocks) {
    static const char* names[] = {"code", "h", "item", "gap", "p"};
    out += names[static_cast<int>(b.kind)];
    if (b.kind == Kind::heading) out += std::to_string(b.level);
    if (b.kind == Kind::item) out += "[" + b.marker.toStdString() + "]";
    if (b.kind != Kind::gap) out += "(" + QString(b.text).replace('\n', "\\n").toStdString() + ")";
    out += " ";
  }
  return out;
}

TEST(Markdown, Blocks) {
  struct Case {
    const char* text;
    const char* blocks;
  };
  const Case cases[] = {
      {"# One\n## Two\n### Three", "h1(One) h2(Two) h3(Three) "},
      {"#Letter", "p(#Letter) "},
      {"#### four", "p(#### four) "},
      {"  # indented", "p(  # indented) "},
      {"- dash\n* star\n  - indented", "item[•](dash) item[•](star) item[•](indented) "},
      {"1. one\n12. twelve", "item[1.](one) item[12.](twelve) "},
      {"1) parenthesis", "p(1) parenthesis) "},
      {"-no space\n*no space", "p(-no space\\n*no space) "},
      {"a\n\n\nb", "p(a) gap gap p(b) "},
      {"first\nsecond", "p(first\\nsecond) "},
      {"text\n# Head", "p(text) h1(Head) "},
      {"text\n- item", "p(text) item[•](item) "},
      {"text\n3. item", "p(text) item[3.](item) "},
      {"text\n  # continues", "p(text\\n  # continues) "},
      {"text\n```\ncode\n```\nafter", "p(text) code(code) p(after) "},
      {"  ```python\nx = 1\n\n# not a heading\n  ```", "code(x = 1\\n\\n# not a heading) "},
      {"```\nunclosed\n- rest", "code(unclosed\\n- rest) "},
      {"```", "code() "},
      {"", "gap "},
      {"line\n", "p(line) gap "},
      {"<b>html</b> [link](http://x) _em_", "p(<b>html</b> [link](http://x) _em_) "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describeBlocks(mvParseMarkdown(QString::fromUtf8(c.text))), c.blocks) << c.text;
}

TEST(Markdown, Inline) {
  struct Case {
    const char* text;
    QList<MvMdSpan> spans;
  };
  const Case cases[] = {
      {"a **b** c", {{Span::plain, "a "}, {Span::bold, "b"}, {Span::plain, " c"}}},
      {"`x` and `y`", {{Span::code, "x"}, {Span::plain, " and "}, {Span::code, "y"}}},
      {"**open", {{Span::plain, "**open"}}},
      {"**a\nb**", {{Span::plain, "**a\nb**"}}},
      {"`a\nb`", {{Span::code, "a\nb"}}},
      {"``", {{Span::plain, "``"}}},
      {"****", {{Span::plain, "****"}}},
      {"*one* _two_ <i>x</i>", {{Span::plain, "*one* _two_ <i>x</i>"}}},
      {"**b** `c`**",
       {{Span::bold, "b"}, {Span::plain, " "}, {Span::code, "c"}, {Span::plain, "**"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mvParseInline(QString::fromUtf8(c.text)), c.spans) << c.text;
}

}  // namespace
