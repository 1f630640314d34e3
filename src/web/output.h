// What flows print while the server runs: many flows may print at once, and each line reaches
// the server's output whole, never mixed with another flow's line.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace pellix {

// The server's output, written one batch of whole lines at a time. A failed write (a reader of
// the output that went away) loses the lines and nothing else.
class SharedOutput {
 public:
  explicit SharedOutput(std::ostream& out) : out_(out) {}
  void write(std::string_view lines);

 private:
  std::ostream& out_;
  std::mutex lock_;
};

// One flow's output: kept until a line is whole, then written to the shared output.
class FlowOutput : public std::ostream {
 public:
  explicit FlowOutput(SharedOutput& shared);
  // Writes what is left, a line without its line feed included.
  ~FlowOutput() override;

 private:
  class LineBuffer : public std::streambuf {
   public:
    explicit LineBuffer(SharedOutput& shared) : shared_(shared) {}
    void write_all();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    void write_lines();

    SharedOutput& shared_;
    std::string pending_;
  };

  LineBuffer buffer_;
};

}  // namespace pellix
