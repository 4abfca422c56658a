// In-process helpers for the front end's units: the console bound to a scripted input and a
// captured output, and a scratch working directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dialogue.h"

// Binds the console to `input` and collects what is printed.
class ScriptedConsole {
public:
    explicit ScriptedConsole(const std::string &input) : input_(input)
    {
        in_ = input_.empty() ? fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
        out_ = open_memstream(&buffer_, &size_);
        wxConsoleBind(in_, out_);
    }
    ~ScriptedConsole()
    {
        wxConsoleBind(nullptr, nullptr);
        if (in_) fclose(in_);
        if (out_) fclose(out_);
        free(buffer_);
    }
    ScriptedConsole(const ScriptedConsole &) = delete;
    ScriptedConsole &operator=(const ScriptedConsole &) = delete;

    std::string output()
    {
        fflush(out_);
        return std::string(buffer_, size_);
    }

private:
    std::string input_;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
    char *buffer_ = nullptr;
    size_t size_ = 0;
};

// A fresh directory that is the process's working directory for the test's life.
class WorkingDir {
public:
    WorkingDir()
    {
        char pattern[] = "/tmp/vt_front_XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/tmp";
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~WorkingDir()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream(path_ + "/" + name, std::ios::binary) << content;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::filesystem::path previous_;
};
