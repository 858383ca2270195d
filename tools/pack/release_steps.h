// The steps of `onesetup pack` that make the installer a publisher's
// release: the stub's manifest and version resource settled from the
// settings, and the finished file signed before it takes its name.
#pragma once

#include "pack_steps.h"
#include "settings.h"

#include "payload/pe_resources.h"

#include <string>
#include <vector>

namespace onesetup::tools {

ExecutionLevel executionLevelFor(const std::string& privileges);

struct VersionStrings;
// The version resource's values: the settings, with the software's name for
// the product and the description, and either version for the other.
VersionStrings versionStringsFor(const PackSettings& s);

struct PreparedStub {
    ByteString stub;
    Problems problems;
};
// The stub's bytes with the requested execution level and version
// information written into its resources.
PreparedStub prepareStub(const PackSettings& s, const ByteString& stub);

// What signing needs before anything is built: its files there, and the
// password's variable set and not empty.
Problems checkSigningInputs(const SignSettings& sign);

struct SignedInstaller {
    std::string signer;  // the subject of the certificate that signed it
    Problems problems;
};
// Signs the installer at `unsignedPath` and checks the signature and the
// payload behind it; only then does the signed file take the name
// `output`. The unsigned file is removed either way.
SignedInstaller signInstaller(const SignSettings& sign, const std::string& unsignedPath, const std::string& output);

struct CarriedUninstaller {
    ByteString record;   // the installer's options record, the uninstaller's image in it
    std::string signer;  // who signed the uninstaller, when the settings sign
    int64_t imageSize = 0;
    Problems problems;
};
// With the uninstall option: the uninstaller's file made from the prepared
// stub (uninstallerImageOf, the installer's own rule), signed with the
// installer's signing settings when they sign, and carried deflated in the
// installer's options `record`. Without it the record as it is.
CarriedUninstaller carryUninstaller(const SignSettings& sign, const ByteString& stub, const ByteString& record,
                                    const std::string& output);
// The uninstaller image's value: its length, then its bytes deflated.
ByteString deflateUninstaller(const ByteString& image);

// The command line Windows hands to a program so that its C runtime splits
// it back into exactly `args` (CommandLineToArgvW's rules). Nothing in it is
// read by a shell, so a path or password holding % & ^ | or quotes stays
// what it is.
std::string windowsCommandLine(const std::vector<std::string>& args);

} // namespace onesetup::tools
