// DNS children against servers that answer wrongly: each reply is built
// from the query by a named fault, and the look-up must end with a clear
// status, never a crash or a hang.
#include <gtest/gtest.h>

#include "support/dns_api.h"
#include "support/firmware_fixture.h"
#include "support/udp_responder.h"

namespace tessaro::host {
namespace {

using testing::DnsClient;
using testing::Ip;
using testing::UdpResponder;

std::string Header(const std::string& query, uint16_t flags, uint16_t answers) {
  std::string header = query.substr(0, 2);  // the query's id
  const uint16_t fields[] = {flags, 1, answers, 0, 0};
  for (uint16_t field : fields) {
    header.push_back(static_cast<char>(field >> 8));
    header.push_back(static_cast<char>(field & 0xff));
  }
  return header + query.substr(12);  // the question, echoed
}

// An A record for the question's name (a pointer to offset 12).
std::string Record(uint16_t type, const std::string& data, uint16_t claimed_length) {
  std::string record = {'\xc0', '\x0c'};
  const uint16_t fields[] = {type, 1, 0, 300, claimed_length};
  for (uint16_t field : fields) {
    record.push_back(static_cast<char>(field >> 8));
    record.push_back(static_cast<char>(field & 0xff));
  }
  return record + data;
}

struct Fault {
  const char* name;
  std::string (*reply)(const std::string& query);
  EFI_STATUS expected;
};

const Fault kFaults[] = {
    {"answer record cut off after its type",
     [](const std::string& q) { return Header(q, 0x8180, 1) + std::string("\xc0\x0c\x00\x01", 4); }, EFI_DEVICE_ERROR},
    {"record data longer than the message",
     [](const std::string& q) { return Header(q, 0x8180, 1) + Record(1, std::string("\xc0\x00", 2), 200); },
     EFI_DEVICE_ERROR},
    {"name compression loop",
     [](const std::string& q) {
       // The answer's name points at itself.
       const std::string head = Header(q, 0x8180, 1);
       const uint16_t self = static_cast<uint16_t>(head.size());
       std::string record = {static_cast<char>(0xc0 | (self >> 8)), static_cast<char>(self & 0xff)};
       return head + record + Record(1, std::string("\xc0\x00\x02\x01", 4), 4).substr(2);
     },
     EFI_DEVICE_ERROR},
    // A failure or refusal sends the resolver to the next server and the
    // next try; when none is left there was no usable answer.
    {"server failure on every try", [](const std::string& q) { return Header(q, 0x8182, 0); }, EFI_TIMEOUT},
    {"query refused on every try", [](const std::string& q) { return Header(q, 0x8185, 0); }, EFI_TIMEOUT},
    {"answer without an address record",
     [](const std::string& q) { return Header(q, 0x8180, 1) + Record(16, std::string("\x02hi", 3), 3); },
     EFI_NOT_FOUND},
    {"bytes that are not DNS", [](const std::string&) { return std::string("hello, resolver"); }, EFI_TIMEOUT},
    {"reply to another query id",
     [](const std::string& q) {
       std::string reply = Header(q, 0x8180, 1) + Record(1, std::string("\xc0\x00\x02\x01", 4), 4);
       reply[0] = static_cast<char>(~reply[0]);
       return reply;
     },
     EFI_TIMEOUT},
};

class DnsGarbageTest : public FirmwareTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(DnsGarbageTest, EndsWithAClearStatus) {
  const Fault& fault = GetParam();
  UdpResponder server(false, [&fault](const std::string& query) {
    return query.size() < 12 ? std::string() : fault.reply(query);
  });
  auto controller = std::make_unique<NetworkController>(firmware());
  controller->SetDnsPort(server.Port());
  {
    DnsClient client(firmware(), *controller, false);
    ASSERT_EQ(client.Configure({.servers = {Ip("127.0.0.1")}, .retry_count = 1, .retry_interval = 1}), EFI_SUCCESS);
    EXPECT_EQ(client.Resolve(u"victim.test").status, fault.expected);
  }
  controller.reset();
}

INSTANTIATE_TEST_SUITE_P(Faults, DnsGarbageTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
                           }
                           return name;
                         });

}  // namespace
}  // namespace tessaro::host
