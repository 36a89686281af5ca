// contactferryd's two measures. Encodings: a realistic corpus of 200 contacts (names, numbers,
// e-mail and postal addresses, birthdays, notes; thumbnails travel beside the encodings, so
// none here) encoded and decoded in the fast encoding, the contact record message and vCard;
// the bytes per contact are counters.
// Saving: 500 adds applied as one received batch (one save) against the same adds each in a
// batch of its own. Run with --benchmark_enable_random_interleaving; compare the pairs.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/contactferryd/sync/ContactsSync.h"
#include "daemons/contactferryd/sync/SyncObject.h"
#include "daemons/contactferryd/wire/ContactRecord.h"
#include "daemons/contactferryd/wire/FastSerializer.h"
#include "daemons/contactferryd/wire/VCardGlue.h"
#include "platform/contacts/ContactsConstants.h"

namespace {

namespace contacts = platform::contacts;
using namespace contactferryd;

contacts::Contact person(int i) {
    contacts::Contact c;
    c.identifier = "BENCH-" + std::to_string(i);
    c.givenName = "Given" + std::to_string(i);
    c.familyName = "Family" + std::to_string(i % 37);
    c.organizationName = i % 3 ? "" : "Widgets Ltd";
    c.phoneNumbers = {{.label = std::string(contacts::kLabelMobile), .value = "+48 600 " + std::to_string(100000 + i)},
                      {.label = std::string(contacts::kLabelHome), .value = "+48 12 " + std::to_string(200000 + i)}};
    c.emailAddresses = {{.label = std::string(contacts::kLabelHome), .value = "person" + std::to_string(i) + "@example.com"}};
    if (i % 2) c.postalAddresses = {{.label = std::string(contacts::kLabelHome), .value = {.street = "Długa " + std::to_string(i), .city = "Kraków", .postalCode = "31-147", .isoCountryCode = "pl"}}};
    if (i % 4 == 0) c.birthday = contacts::DateComponents{.year = 1960 + i % 40, .month = 1 + i % 12, .day = 1 + i % 28};
    if (i % 5 == 0) c.note = "Met at the conference; prefers e-mail.";
    return c;
}

const std::vector<contacts::Contact>& corpus() {
    static const std::vector<contacts::Contact> all = [] {
        std::vector<contacts::Contact> made;
        for (int i = 0; i < 200; ++i) made.push_back(person(i));
        return made;
    }();
    return all;
}

template <class Encode, class Decode>
void roundTrip(benchmark::State& state, Encode encode, Decode decode) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& c : corpus()) {
            common::Bytes data = encode(c);
            bytes += data.size();
            if (!decode(data)) std::abort();
        }
    }
    state.counters["bytes_per_contact"] = static_cast<double>(bytes) / corpus().size();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

void BM_FastEncoding(benchmark::State& state) {
    roundTrip(state, [](const contacts::Contact& c) { return wire::fastSerialize(c); },
              [](const common::Bytes& d) { return wire::fastDeserialize(d).has_value(); });
}

void BM_RecordMessage(benchmark::State& state) {
    roundTrip(state, [](const contacts::Contact& c) { return wire::toPBContact(c)->data(); },
              [](const common::Bytes& d) {
                  auto message = contactferry::ABSPBContact::fromData(d);
                  return message && !wire::toContact(*message).identifier.empty();
              });
}

void BM_VCard(benchmark::State& state) {
    roundTrip(state, [](const contacts::Contact& c) { return wire::vCardData(c); },
              [](const common::Bytes& d) { return wire::contactsFromVCardData(d).has_value(); });
}

std::vector<std::shared_ptr<ABSSyContainer>> adds(int round) {
    std::vector<std::shared_ptr<ABSSyContainer>> all;
    for (int i = 0; i < 500; ++i) {
        contacts::Contact c = person(i);
        c.identifier = "R" + std::to_string(round) + "-" + std::to_string(i);
        auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
        object->setGuid(c.identifier);
        object->setLinkGuid(c.identifier);
        object->setFastEncodingData(wire::fastSerialize(c));
        contactferry::ABSPBSyncObject envelope;
        envelope.setAbSyncObject(object);
        all.push_back(std::make_shared<ABSSyContainer>(envelope.data(), ChangeKind::Add));
    }
    return all;
}

void apply(benchmark::State& state, bool together) {
    common::testing::TempDeviceRoot root;
    ABSContactsShadow shadow([] { return std::optional<std::string>("/var/mobile/bench/ABSABShadow.db"); });
    ABSContactsSyncManager manager(ABSContactsInterface::sharedInstance(), &shadow);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto changes = adds(round++);
        state.ResumeTiming();
        if (together) {
            manager.beginBatch();
            manager.addBatch(changes);
            if (!manager.endBatch()) std::abort();
        } else {
            for (const auto& change : changes) {
                manager.beginBatch();
                manager.addBatch({change});
                if (!manager.endBatch()) std::abort();
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 500);
}

void BM_FiveHundredAddsInOneApply(benchmark::State& state) { apply(state, true); }
void BM_FiveHundredAddsOneByOne(benchmark::State& state) { apply(state, false); }

BENCHMARK(BM_FastEncoding);
BENCHMARK(BM_RecordMessage);
BENCHMARK(BM_VCard);
BENCHMARK(BM_FiveHundredAddsInOneApply)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FiveHundredAddsOneByOne)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
