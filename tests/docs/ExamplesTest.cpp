// The examples of README.md and of the pages in docs/ are run as a reader runs them: each script
// goes to the testbed program (what `bash scripts/run.sh <script>` does), and what the page says it
// prints must be printed, line by line in that order.
//
// The pages mark their examples with fenced blocks:
// - ```testbed <name> [testbed options]: a script of console lines and host directives;
// - ```file <path>: a file the reader writes before the next script, relative to the folder the
//   testbed runs in (the build folder); the path is the rest of the line, blanks included;
// - ```transcript <name>: lines the run of script <name> prints, in order, with other lines allowed
//   between them; <name> is a script of the same page or a script file of the repository; "..." in
//   a line stands for any text;
// - ```written <name> <path>: a file the run of script <name> leaves, relative to the testbed's
//   folder (the rest of the line), holding these lines in order (others allowed between them); an empty block
//   only says that the file is there and not empty;
// - ```sh: commands for a shell; the script files they name must be scripts of the page or files of
//   the repository.
// Every other code block in README.md is a fault: an example there must be one the tests run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestbedProcess.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = MOX_SOURCE_DIR;

struct Block {
    std::string page;
    int line = 0;
    std::string kind;
    std::vector<std::string> words; // the info string after the kind
    std::string text;
};

struct FileToWrite {
    std::string path;
    std::string text;
};

struct Example {
    std::string page;
    int line = 0;
    std::string name;
    std::vector<std::string> options;
    std::string script;
    std::vector<FileToWrite> files;
    std::vector<std::vector<std::string>> transcripts;
    std::vector<FileToWrite> written;
};

struct Pages {
    std::vector<Example> examples;
    std::vector<std::string> faults;
};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The words from `first` on, joined by blanks: a path may hold blanks.
std::string Rest(const std::vector<std::string>& words, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < words.size(); ++i) {
        text += (i == first ? "" : " ") + words[i];
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string Where(const std::string& page, int line) {
    return page + ":" + std::to_string(line);
}

// The fenced blocks of a page; in README.md an indented code block is a fault.
std::vector<Block> ReadBlocks(const std::string& page, std::vector<std::string>& faults) {
    const std::vector<std::string> lines = Lines(support::FileText(kSourceDir / page));
    std::vector<Block> blocks;
    std::optional<Block> open;
    bool previousBlank = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int number = static_cast<int>(i) + 1;
        if (line.rfind("```", 0) == 0) {
            if (open) {
                blocks.push_back(*open);
                open.reset();
            } else {
                std::vector<std::string> words = Words(line.substr(3));
                open = Block{page, number, words.empty() ? "" : words.front(), {}, ""};
                if (!words.empty()) {
                    open->words.assign(words.begin() + 1, words.end());
                }
            }
        } else if (open) {
            open->text += line + "\n";
        } else if (page == "README.md" && previousBlank && line.rfind("    ", 0) == 0) {
            faults.push_back(Where(page, number) +
                             ": an indented code block; give an example as a fenced block the tests run");
        }
        previousBlank = line.find_first_not_of(' ') == std::string::npos;
    }
    if (open) {
        faults.push_back(Where(page, open->line) + ": the block is never closed");
    }
    return blocks;
}

std::vector<std::string> PageNames() {
    std::vector<std::string> pages = {"README.md"};
    std::vector<std::string> docs;
    for (const auto& entry : fs::directory_iterator(kSourceDir / "docs")) {
        if (entry.path().extension() == ".md") {
            docs.push_back("docs/" + entry.path().filename().string());
        }
    }
    std::sort(docs.begin(), docs.end());
    pages.insert(pages.end(), docs.begin(), docs.end());
    return pages;
}

// A repository file that holds a script, such as scripts/showcase.txt.
bool IsRepositoryFile(const std::string& name) {
    return name.find('/') != std::string::npos && fs::is_regular_file(kSourceDir / name);
}

void CheckShellBlock(const Block& block, const std::map<std::string, std::size_t>& scripts,
                     std::vector<std::string>& faults) {
    for (const std::string& line : Lines(block.text)) {
        for (const std::string& word : Words(line)) {
            const bool scriptFile = word.size() > 4 && word.compare(word.size() - 4, 4, ".txt") == 0;
            if (scriptFile && scripts.count(word) == 0 && !IsRepositoryFile(word)) {
                faults.push_back(Where(block.page, block.line) + ": " + word +
                                 " is neither a script of the page nor a file of the repository");
            }
        }
    }
}

void AddPage(const std::string& page, Pages& pages) {
    std::map<std::string, std::size_t> scripts;
    std::vector<FileToWrite> files;
    std::vector<Block> shellBlocks;
    for (const Block& block : ReadBlocks(page, pages.faults)) {
        const std::string where = Where(page, block.line);
        if (block.kind == "file" && !block.words.empty()) {
            files.push_back({Rest(block.words, 0), block.text});
        } else if (block.kind == "testbed" && !block.words.empty()) {
            Example example{page, block.line, block.words[0], {}, block.text, files, {}, {}};
            example.options.assign(block.words.begin() + 1, block.words.end());
            files.clear();
            scripts[example.name] = pages.examples.size();
            pages.examples.push_back(example);
        } else if (block.kind == "transcript" && block.words.size() == 1) {
            const std::string& name = block.words[0];
            if (scripts.count(name) == 0 && IsRepositoryFile(name)) {
                scripts[name] = pages.examples.size();
                pages.examples.push_back(
                    {page, block.line, name, {}, support::FileText(kSourceDir / name), {}, {}, {}});
            }
            if (scripts.count(name) == 0) {
                pages.faults.push_back(where + ": a transcript of " + name +
                                       ", which the page does not give before");
                continue;
            }
            pages.examples[scripts[name]].transcripts.push_back(Lines(block.text));
        } else if (block.kind == "written" && block.words.size() >= 2) {
            if (scripts.count(block.words[0]) == 0) {
                pages.faults.push_back(where + ": a file written by " + block.words[0] +
                                       ", which the page does not give before");
                continue;
            }
            pages.examples[scripts[block.words[0]]].written.push_back({Rest(block.words, 1), block.text});
        } else if (block.kind == "sh") {
            shellBlocks.push_back(block);
        } else if (page == "README.md") {
            pages.faults.push_back(where + ": a block the tests do not run (\"```" + block.kind + "\")");
        }
    }
    for (const Block& block : shellBlocks) {
        CheckShellBlock(block, scripts, pages.faults);
    }
    if (!files.empty()) {
        pages.faults.push_back(page + ": a file block with no script after it");
    }
}

const Pages& AllPages() {
    static const Pages pages = [] {
        Pages read;
        for (const std::string& page : PageNames()) {
            AddPage(page, read);
        }
        return read;
    }();
    return pages;
}

std::vector<Example> AllExamples() {
    return AllPages().examples;
}

// A line of the page against a line printed: "..." stands for any text.
bool Matches(const std::string& pattern, const std::string& line) {
    const std::string any = "...";
    std::size_t piece = 0;
    std::size_t at = 0;
    for (std::size_t wild; (wild = pattern.find(any, piece)) != std::string::npos;
         piece = wild + any.size()) {
        const std::string text = pattern.substr(piece, wild - piece);
        const std::size_t found =
            piece == 0 ? (line.rfind(text, 0) == 0 ? 0 : std::string::npos) : line.find(text, at);
        if (found == std::string::npos) {
            return false;
        }
        at = found + text.size();
    }
    const std::string last = pattern.substr(piece);
    if (piece == 0) {
        return line == last;
    }
    return line.size() >= at + last.size() && line.compare(line.size() - last.size(), last.size(), last) == 0;
}

// The first line of the page not printed in order, or none.
std::optional<std::string> MissingLine(const std::vector<std::string>& printed,
                                       const std::vector<std::string>& expected) {
    auto at = printed.begin();
    for (const std::string& line : expected) {
        at = std::find_if(at, printed.end(), [&line](const std::string& out) { return Matches(line, out); });
        if (at == printed.end()) {
            return line;
        }
        ++at;
    }
    return std::nullopt;
}

bool ExpectsText(const Example& example, const std::string& text) {
    for (const auto& transcript : example.transcripts) {
        for (const std::string& line : transcript) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

void PrintTo(const Example& example, std::ostream* out) {
    *out << Where(example.page, example.line) << " " << example.name;
}

class DocExample : public testing::TestWithParam<Example> {};

TEST_P(DocExample, PrintsWhatThePageShows) {
    const Example& example = GetParam();
    SCOPED_TRACE(Where(example.page, example.line) + ": " + example.name);
    ASSERT_FALSE(example.transcripts.empty()) << "the page does not say what the example shows";

    for (const FileToWrite& file : example.files) {
        if (const fs::path parent = fs::path(file.path).parent_path(); !parent.empty()) {
            fs::create_directories(parent);
        }
        std::ofstream(file.path, std::ios::binary) << file.text;
    }
    const fs::path folder = support::FreshFolder("doc-example");
    const fs::path script = folder / fs::path(example.name).filename();
    std::ofstream(script, std::ios::binary) << example.script;
    std::vector<std::string> arguments = example.options;
    arguments.push_back(script.string());
    const std::optional<std::string> output = support::RunTestbed(arguments, folder / "transcript.txt");
    for (const FileToWrite& file : example.files) {
        fs::remove(file.path);
    }
    fs::remove_all(folder);
    ASSERT_TRUE(output.has_value()) << "the testbed failed";

    const std::vector<std::string> printed = Lines(*output);
    for (const auto& transcript : example.transcripts) {
        const auto missing = MissingLine(printed, transcript);
        EXPECT_FALSE(missing.has_value()) << "not printed (in that order): \"" << *missing << "\"\n"
                                          << "the whole transcript:\n"
                                          << *output;
    }
    for (const FileToWrite& file : example.written) {
        const std::string text = support::FileText(file.path);
        fs::remove(file.path);
        EXPECT_FALSE(text.empty()) << file.path << " is not written";
        const auto missing = MissingLine(Lines(text), Lines(file.text));
        EXPECT_FALSE(missing.has_value()) << file.path << " does not hold \"" << *missing << "\":\n" << text;
    }
    for (const char* fault : {"Unknown command", "testbed: unknown directive"}) {
        if (!ExpectsText(example, fault)) {
            EXPECT_EQ(output->find(fault), std::string::npos) << "the run printed \"" << fault << "\":\n"
                                                              << *output;
        }
    }
}

std::string ExampleName(const testing::TestParamInfo<Example>& info) {
    std::string name = fs::path(info.param.page).stem().string() + "_" + info.param.name;
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocExample, testing::ValuesIn(AllExamples()), ExampleName);

TEST(DocPages, GiveEveryExampleAsABlockTheTestsRun) {
    std::string faults;
    for (const std::string& fault : AllPages().faults) {
        faults += fault + "\n";
    }
    EXPECT_EQ(faults, "");
    EXPECT_FALSE(AllPages().examples.empty());
}

} // namespace
