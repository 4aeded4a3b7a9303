// curl.exe for the Windows tests: "-q -K FILE" as the encrypted upload
// starts it. Records how it was started and a copy of the configuration
// (which kvd deletes afterwards), then plays the server with a folder,
// "curl-remote" in the folder it started in, as the remote login folder:
// an upload ("upload-file") stores the file at the URL's path, the quote
// commands after it (RNFR/RNTO, rename, *rm) rename and remove there, a
// request without body ("head") prints the stored size as curl prints
// FTP's SIZE, "list-only" prints the folder's names. A missing file or
// folder ends with curl's exit status and message for it.
//
// With "aws-sigv4" in the configuration it plays an S3 gateway instead,
// path style, "curl-remote\BUCKET\KEY" holding each object: a PUT of a
// file stores it, HEAD tells its size and MD5 as the ETag, a GET with
// list-type lists the keys under the prefix, DELETE removes; the answers
// are printed as curl prints them with "include".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "record.h"

namespace {

struct Config {
  std::string url, uploadFile, request;
  bool head = false, listOnly = false, s3 = false;
  std::vector<std::string> quotes;
};

std::string Unquoted(const std::string& value) {
  if (value.empty() || value[0] != '"') return value;
  std::string out;
  for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += value[i];
    }
  }
  return out;
}

Config Parse(const std::string& text) {
  Config c;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find(" = ");
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : Unquoted(line.substr(eq + 3));
    if (name == "url") c.url = value;
    if (name == "upload-file") c.uploadFile = value;
    if (name == "head") c.head = true;
    if (name == "list-only") c.listOnly = true;
    if (name == "quote") c.quotes.push_back(value);
    if (name == "aws-sigv4") c.s3 = true;
    if (name == "request") c.request = value;
  }
  return c;
}

std::string Decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '/' ? '\\' : text[i];
    }
  }
  return out;
}

// The local path of a URL's path, below the remote folder; "~/" is the login folder.
std::string LocalPath(const std::string& url) {
  std::size_t at = url.find("://");
  at = at == std::string::npos ? 0 : url.find('/', at + 3);
  std::string path = at == std::string::npos ? "" : url.substr(at + 1);
  if (path.rfind("~/", 0) == 0) path.erase(0, 2);
  return "curl-remote\\" + Decoded(path);
}

int Fail(int status, const char* message) {
  std::fprintf(stderr, "curl: (%d) %s\n", status, message);
  return status;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// "rename "a" "b"", "RNFR a": the paths, relative to the login folder for
// SFTP and to the URL's folder for FTP.
std::vector<std::string> QuoteArgs(const std::string& command) {
  std::vector<std::string> args;
  std::size_t i = command.find(' ');
  while (i != std::string::npos && i < command.size()) {
    while (i < command.size() && command[i] == ' ') ++i;
    if (i >= command.size()) break;
    if (command[i] == '"') {
      std::string arg;
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        arg += command[i];
      }
      args.push_back(arg);
      ++i;
    } else {
      const std::size_t end = command.find(' ', i);
      args.push_back(command.substr(i, end == std::string::npos ? std::string::npos : end - i));
      i = end;
    }
  }
  return args;
}

std::string Md5Hex(const std::string& path) {
  kvd::Md5 md5;
  md5.UpdateFromFile(path);
  std::string hex = md5.HexDigest();
  for (char& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return hex;
}

void MakeFolders(const std::string& file) {
  for (std::size_t at = file.find('\\'); at != std::string::npos; at = file.find('\\', at + 1)) {
    CreateDirectoryA(file.substr(0, at).c_str(), nullptr);
  }
}

int S3(const Config& c) {
  const std::size_t q = c.url.find('?');
  const std::string target = LocalPath(c.url.substr(0, q));
  const std::string query = q == std::string::npos ? "" : c.url.substr(q + 1);
  if (!c.uploadFile.empty()) {
    MakeFolders(target);
    if (!CopyFileA(c.uploadFile.c_str(), target.c_str(), FALSE)) return Fail(26, "Failed to open/read local data");
    std::printf("HTTP/1.1 200 OK\r\nETag: \"%s\"\r\n\r\n", Md5Hex(target).c_str());
  } else if (c.head) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data)) {
      std::printf("HTTP/1.1 404 Not Found\r\n\r\n");
    } else {
      std::printf("HTTP/1.1 200 OK\r\nContent-Length: %lu\r\nETag: \"%s\"\r\n\r\n",
                  static_cast<unsigned long>(data.nFileSizeLow), Md5Hex(target).c_str());
    }
  } else if (c.request == "DELETE") {
    DeleteFileA(target.c_str());
    std::printf("HTTP/1.1 204 No Content\r\n\r\n");
  } else if (query.find("list-type=2") != std::string::npos) {
    const std::size_t p = query.find("prefix=");
    const std::string prefix = p == std::string::npos ? "" : Decoded(query.substr(p + 7, query.find('&', p) - p - 7));
    std::string keys;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((target + prefix + "*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::string key = prefix + found.cFileName;
        for (char& ch : key) ch = ch == '\\' ? '/' : ch;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) keys += "<Contents><Key>" + key + "</Key></Contents>";
      } while (FindNextFileA(find, &found));
      FindClose(find);
    }
    std::printf("HTTP/1.1 200 OK\r\n\r\n<ListBucketResult>%s<IsTruncated>false</IsTruncated></ListBucketResult>",
                keys.c_str());
  } else {
    std::printf("HTTP/1.1 501 Not Implemented\r\n\r\n<Error><Code>NotImplemented</Code></Error>");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configName;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-K") configName = argv[i + 1];
  }
  std::ifstream in(configName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  kvd::standin::Record("curl", "config=" + text.str() + "\n");
  if (!in) return Fail(26, "Failed to open config file");
  const Config c = Parse(text.str());
  if (c.s3) return S3(c);
  const std::string target = LocalPath(c.url);
  const bool sftp = c.url.rfind("sftp://", 0) == 0;

  if (!c.uploadFile.empty()) {
    if (!Exists(Folder(target))) return Fail(9, "Server denied you to change to the given directory");
    if (!CopyFileA(c.uploadFile.c_str(), target.c_str(), FALSE)) return Fail(25, "Failed FTP upload");
  } else if (c.head) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data)) {
      return Fail(78, "The file does not exist");
    }
    std::printf("Content-Length: %lu\r\nAccept-ranges: bytes\r\n", static_cast<unsigned long>(data.nFileSizeLow));
  } else if (c.listOnly) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((target + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return Fail(9, "Server denied you to change to the given directory");
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) std::printf("%s\n", found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }

  std::string renameFrom;
  const std::string base = sftp ? "curl-remote\\" : Folder(target);
  for (std::string q : c.quotes) {
    if (!q.empty() && q[0] == '-') q.erase(0, 1);
    const bool mayFail = !q.empty() && q[0] == '*';
    if (mayFail) q.erase(0, 1);
    const std::vector<std::string> args = QuoteArgs(q);
    auto path = [&](const std::string& name) { return base + Decoded(name); };
    bool ok = true;
    if (q.rfind("RNFR ", 0) == 0) {
      renameFrom = path(q.substr(5));
      ok = Exists(renameFrom);
    } else if (q.rfind("RNTO ", 0) == 0) {
      ok = MoveFileExA(renameFrom.c_str(), path(q.substr(5)).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    } else if (q.rfind("DELE ", 0) == 0) {
      ok = DeleteFileA(path(q.substr(5)).c_str()) != 0;
    } else if (q.rfind("rename ", 0) == 0 && args.size() == 2) {
      ok = MoveFileA(path(args[0]).c_str(), path(args[1]).c_str()) != 0;
    } else if (q.rfind("rm ", 0) == 0 && args.size() == 1) {
      ok = DeleteFileA(path(args[0]).c_str()) != 0;
    } else {
      ok = false;
    }
    if (!ok && !mayFail) return Fail(21, "QUOT command failed");
  }
  return 0;
}
