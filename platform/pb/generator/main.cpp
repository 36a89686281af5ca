/*
 * Runs MessageCodeGenerator as a protoc plugin, with PluginMain handling the request on stdin and
 * the response on stdout.
 */
#include <google/protobuf/compiler/plugin.h>

#include "platform/pb/generator/MessageCodeGenerator.h"

int main(int argc, char* argv[]) {
    platform::pb::generator::MessageCodeGenerator generator;
    return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
