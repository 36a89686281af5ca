#include "daemons/braskappd/MQWYNProtobuf.h"

namespace braskappd {

platform::companion::Protobuf MQWYNProtobuf::protobufWithMQPlist(const MQProtoMarionelPlist& plist,
                                                                 const std::optional<std::string>& identifier) {
    MQProtoMarionelWYNObject envelope;
    envelope.setType(kMQWYNObjectTypePlist);
    envelope.setObjectData(plist.data());
    if (identifier) envelope.setReceiver(*identifier);
    return platform::companion::Protobuf(envelope.data(), kMQWYNProtobufType, false);
}

}  // namespace braskappd
