// contactferryd's two measures. Encodings: a realistic corpus of 200 contacts (names, numbers,
// e-mail and postal addresses, Gregorian, non-Gregorian and year-less birthdays, notes, a
// thumbnail on every third, a linked trio in every twenty) sent and read as the phone's changes
// are: the envelope with the contact in the fast encoding, the contact record message or vCard,
// its thumbnail and links beside it; the bytes per contact are counters.
// Saving: 500 adds applied as one received batch (one save) against the same adds each in a
// batch of its own. Run with --benchmark_enable_random_interleaving; the ratios of each pair
// are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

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

// A JPEG-sized thumbnail: what the phone sends beside a contact that has a picture.
common::Bytes thumbnail(int i) {
    common::Bytes bytes(4096);
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<std::uint8_t>((at * 31 + static_cast<std::size_t>(i)) & 0xFF);
    return bytes;
}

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
    if (i % 4 == 0) c.birthday = contacts::DateComponents{.calendar = std::string(contacts::kCalendarGregorian), .year = 1960 + i % 40, .month = 1 + i % 12, .day = 1 + i % 28};
    if (i % 4 == 1) c.birthday = contacts::DateComponents{.calendar = std::string(contacts::kCalendarGregorian), .month = 1 + i % 12, .day = 1 + i % 28};
    if (i % 7 == 0) c.nonGregorianBirthday = contacts::DateComponents{.calendar = std::string(i % 14 ? contacts::kCalendarHebrew : contacts::kCalendarChinese), .year = 5740 + i % 30, .month = 1 + i % 12, .day = 1 + i % 28};
    if (i % 5 == 0) c.note = "Met at the conference; prefers e-mail.";
    if (i % 3 == 0) c.thumbnailImageData = thumbnail(i);
    return c;
}

// A change as the phone sends it: the contact, its thumbnail and its links.
struct Change {
    contacts::Contact contact;
    std::string linkGuid;
    std::vector<std::string> linkedTo;
};

const std::vector<Change>& corpus() {
    static const std::vector<Change> all = [] {
        std::vector<Change> made;
        for (int i = 0; i < 200; ++i) made.push_back({person(i), person(i).identifier, {}});
        // Contacts 0, 1 and 2 of every twenty are one linked contact.
        for (int first = 0; first < 200; first += 20)
            for (int i = first; i < first + 3; ++i) {
                made[i].linkGuid = made[first].contact.identifier;
                for (int j = first; j < first + 3; ++j)
                    if (j != i) made[i].linkedTo.push_back(made[j].contact.identifier);
            }
        return made;
    }();
    return all;
}

enum class Encoding { Fast, Record, VCard };

common::Bytes envelope(const Change& change, Encoding encoding) {
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    object->setGuid(change.contact.identifier);
    object->setLinkGuid(change.linkGuid);
    switch (encoding) {
    case Encoding::Fast: object->setFastEncodingData(wire::fastSerialize(change.contact)); break;
    case Encoding::Record: object->setPb(wire::toPBContact(change.contact)); break;
    case Encoding::VCard: object->setVcardData(wire::vCardData(change.contact)); break;
    }
    object->setThumbnail(change.contact.thumbnailImageData);
    for (const std::string& to : change.linkedTo) {
        auto link = std::make_shared<contactferry::ABSPBLinkTo>();
        link->setToGuid(to);
        object->addLinkTo(std::move(link));
    }
    contactferry::ABSPBSyncObject sealed;
    sealed.setAbSyncObject(std::move(object));
    return sealed.data();
}

bool readBack(const common::Bytes& data) {
    auto sealed = contactferry::ABSPBSyncObject::fromData(data);
    const auto object = sealed ? sealed->abSyncObject() : nullptr;
    if (!object) return false;
    if (const auto& fast = object->fastEncodingData()) return wire::fastDeserialize(*fast).has_value();
    if (const auto& record = object->pb()) return !wire::toContact(*record).familyName.value_or("").empty();
    if (const auto& vcard = object->vcardData()) return wire::contactsFromVCardData(*vcard).has_value();
    return false;
}

void roundTrip(benchmark::State& state, Encoding encoding) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Change& change : corpus()) {
            common::Bytes data = envelope(change, encoding);
            bytes += data.size();
            if (!readBack(data)) std::abort();
        }
    }
    state.counters["bytes_per_contact"] = static_cast<double>(bytes) / corpus().size();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

void BM_FastEncoding(benchmark::State& state) { roundTrip(state, Encoding::Fast); }
void BM_RecordMessage(benchmark::State& state) { roundTrip(state, Encoding::Record); }
void BM_VCard(benchmark::State& state) { roundTrip(state, Encoding::VCard); }

std::vector<std::shared_ptr<ABSSyContainer>> adds(int round) {
    std::vector<std::shared_ptr<ABSSyContainer>> all;
    for (int i = 0; i < 500; ++i) {
        Change change{person(i), "R" + std::to_string(round) + "-" + std::to_string(i), {}};
        change.contact.identifier = change.linkGuid;
        all.push_back(std::make_shared<ABSSyContainer>(envelope(change, Encoding::Fast), ChangeKind::Add));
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

// The table, then the time of each benchmark of a pair over the other's.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("contact record message / fast encoding", "BM_RecordMessage", "BM_FastEncoding");
        ratio("vCard / fast encoding", "BM_VCard", "BM_FastEncoding");
        ratio("500 adds one by one / in one apply", "BM_FiveHundredAddsOneByOne", "BM_FiveHundredAddsInOneApply");
    }

private:
    void ratio(const char* what, const std::string& over, const std::string& under) {
        if (seconds_.contains(over) && seconds_.contains(under) && seconds_[under] > 0)
            GetOutputStream() << "ratio " << what << ": " << seconds_[over] / seconds_[under] << "\n";
    }
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
