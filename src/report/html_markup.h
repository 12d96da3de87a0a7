// The page builder's element writer: elements opened with their attributes
// and closed in order, every text and attribute value escaped on its way in
// (append_html_escaped), so that what an archive holds can only ever be
// text. Markup of the page's own (its head, style and script) is written
// as it stands through `markup`.
#ifndef TWINEX_REPORT_HTML_MARKUP_H_
#define TWINEX_REPORT_HTML_MARKUP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twinex {

class HtmlMarkup {
 public:
  explicit HtmlMarkup(std::string& out) : out_(out) {}
  HtmlMarkup(const HtmlMarkup&) = delete;
  HtmlMarkup& operator=(const HtmlMarkup&) = delete;

  // Starts an element; its attributes follow until its content begins.
  HtmlMarkup& open(std::string_view tag);
  // Starts an element that has no content and no end tag (img, meta).
  HtmlMarkup& empty(std::string_view tag);
  HtmlMarkup& attribute(std::string_view name, std::string_view value);
  HtmlMarkup& attribute(std::string_view name, uint64_t value);

  HtmlMarkup& text(std::string_view bytes);
  HtmlMarkup& number(uint64_t value);
  // The page's own markup, never a text from an archive.
  HtmlMarkup& markup(std::string_view own);
  // Ends the line: the page's elements are laid out a line each.
  HtmlMarkup& line() { return markup("\n"); }

  // Closes the element opened last.
  HtmlMarkup& close();
  // An element of text alone: <tag>text</tag>.
  HtmlMarkup& element(std::string_view tag, std::string_view text) {
    return open(tag).text(text).close();
  }

  // The elements open now.
  std::size_t depth() const { return open_.size(); }

 private:
  // Ends the start tag whose attributes were being written, if any.
  void end_start_tag();

  std::string& out_;
  std::vector<std::string_view> open_;  // tags are the page's own literals
  bool in_start_tag_ = false;
};

}  // namespace twinex

#endif  // TWINEX_REPORT_HTML_MARKUP_H_
