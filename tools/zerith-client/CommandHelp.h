#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What the tool tells about itself: the overview (zerith-client --help) and the page of each
// command (zerith-client help CMD, or CMD --help). Usage errors point to the command's page.
class CommandHelp {
public:
    struct Page {
        const char* name;
        const char* synopsis;  // what follows the command's name
        const char* summary;   // one line for the overview
        const char* details;   // options and what the command waits for; may be empty
    };

    static const std::vector<Page>& Pages();
    // Nothing when no command has this name.
    static const Page* Find(const std::string& name);
    static void PrintOverview(std::FILE* out);
    static void PrintPage(std::FILE* out, const Page& page);
    // "zerith-client: cut: WHAT (see 'zerith-client help cut')" on stderr: the one-line usage error.
    static void UsageError(const std::string& command, const std::string& what);
};
