#include <filesystem>
#include <iostream>

#include "main/install.hpp"
#include "main/options.hpp"
#include "main/server.hpp"

namespace tracker {

int main_async(const std::vector<std::string>& args) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) load_dotenv(cwd, std::cerr);

    StartupValues values = read_startup_values(args);

    auto has_word = [&](std::string_view w) {
        for (const auto& a : args)
            if (a == w) return true;
        return false;
    };
    if (has_word("help") || has_word("--help") || has_word("-h")) {
        std::cout << help_text();
        std::cout.flush();
        return 0;
    }
    if (has_word("install")) {
        if (values.token.empty()) {
            std::cerr << "Error: token=xxx required for installation\n";
            return 1;
        }
        return install_service(values.port, values.token, values.retention, values.refresh);
    }
    if (values.token.empty()) {
        std::cerr << "Error: missing token (use token=xxx or MASTER_TOKEN env var)\n";
        return 1;
    }
    serve(values);
}

}  // namespace tracker
