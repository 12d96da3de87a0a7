/*
 * Appends HTML to the caller's string as the calls come. A start tag is left without its closing
 * bracket so that attributes can follow, and the next call that writes anything else ends it
 * first.
 */
#include "report/html_markup.h"

#include "report/html_text.h"

namespace twinex {

void HtmlMarkup::end_start_tag() {
  if (!in_start_tag_) return;
  out_ += '>';
  in_start_tag_ = false;
}

HtmlMarkup& HtmlMarkup::open(std::string_view tag) {
  empty(tag);
  // Only this separates open from empty: an element not put here gets no end tag from close.
  open_.push_back(tag);
  return *this;
}

HtmlMarkup& HtmlMarkup::empty(std::string_view tag) {
  end_start_tag();
  out_ += '<';
  out_ += tag;
  in_start_tag_ = true;
  return *this;
}

// Call it only while a start tag is unfinished; after content, the attribute would land in the
// text.
HtmlMarkup& HtmlMarkup::attribute(std::string_view name, std::string_view value) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  append_html_escaped(out_, value);
  out_ += '"';
  return *this;
}

HtmlMarkup& HtmlMarkup::attribute(std::string_view name, uint64_t value) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  out_ += std::to_string(value);
  out_ += '"';
  return *this;
}

HtmlMarkup& HtmlMarkup::text(std::string_view bytes) {
  end_start_tag();
  append_html_escaped(out_, bytes);
  return *this;
}

HtmlMarkup& HtmlMarkup::number(uint64_t value) {
  end_start_tag();
  out_ += std::to_string(value);
  return *this;
}

HtmlMarkup& HtmlMarkup::markup(std::string_view own) {
  end_start_tag();
  out_ += own;
  return *this;
}

HtmlMarkup& HtmlMarkup::close() {
  end_start_tag();
  // With no element open, only a pending start tag is ended.
  if (open_.empty()) return *this;
  out_ += "</";
  out_ += open_.back();
  out_ += '>';
  open_.pop_back();
  return *this;
}

}  // namespace twinex
