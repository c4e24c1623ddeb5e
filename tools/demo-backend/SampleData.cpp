/*
 * Fills the customers, products, orders and order_lines tables with generated rows in one
 * transaction, unless customers already holds rows. Every choice comes from a splitmix64 generator
 * with a fixed seed, drawn in a fixed order, so the same sizes always give the same rows.
 * Reordering, adding or removing any draw changes every row generated after it. Products are made
 * before orders because each order line copies its price from the prices list kept while the
 * products are inserted. daysFromIso and isoDate convert between calendar dates and day counts for
 * the since and order_date columns.
 */
#include "SampleData.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace ostrel::demo {

namespace {

// splitmix64: small, and the same sequence on every platform, unlike the std distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call advances the state by a fixed constant and scrambles the result with two
  // xor-shift-multiply rounds and a final xor-shift. The output therefore depends only on the seed
  // and the number of earlier calls.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The value is reduced modulo n, so n must be positive; the result runs from 0 to n - 1.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: between(1, 6) gives 1 to 6 through below(6).
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    // Each pick costs exactly one draw, whatever the array holds.
    return items[static_cast<std::size_t>(below(static_cast<int>(N)))];
  }

 private:
  std::uint64_t state_;
};

using Names = std::string_view;

constexpr std::array<Names, 24> kRuWords = {
    "Ромашка",  "Вектор",   "Северный ветер", "Альтаир", "Гранит",  "Стройресурс", "Меридиан", "Полярис",
    "Берёзка",  "Техносфера", "Волга-Трейд",  "Лазурь",  "Орион",   "Импульс",     "Кедр",     "Сфера",
    "Ладога",   "Зенит",    "Союзснаб",       "Уралтех", "Калина",  "Прогресс",    "Радуга",   "Агат"};
constexpr std::array<Names, 5> kRuForms = {"ООО «%s»", "АО «%s»", "ООО «Торговый дом %s»", "ЗАО «%s»",
                                           "ООО «%s Групп»"};
constexpr std::array<Names, 16> kRuSurnames = {"Иванов",   "Смирнов", "Кузнецов", "Попов",  "Соколов", "Лебедев",
                                               "Козлов",   "Новиков", "Морозов",  "Петров", "Волков",  "Соловьёв",
                                               "Васильев", "Зайцев",  "Павлов",   "Семёнов"};
constexpr std::array<Names, 10> kInitials = {"А. С.", "В. П.", "Е. Н.", "И. И.", "М. А.",
                                             "Н. Г.", "О. В.", "П. Д.", "С. К.", "Т. Ю."};
constexpr std::array<Names, 18> kEnWords = {"Northwind", "Blue River", "Baltic",    "Silverline", "Aurora",
                                            "Evergreen", "Nordlicht", "Highland",  "Redstone",   "Clearwater",
                                            "Oakridge",  "Starlight", "Greenfield", "Ironbridge", "Sunrise",
                                            "Westbrook", "Lakeside",  "Crescent"};
constexpr std::array<Names, 8> kEnForms = {"%s Trading Ltd",   "%s Logistics SIA", "%s GmbH",       "%s s.r.o.",
                                           "%s Supplies Inc.", "%s Systems AB",    "%s Partners LLP", "%s Oy"};

struct City {
  Names name;
  Names phoneCode;
  bool latin;
};
constexpr std::array<City, 12> kCities = {{{"Москва", "+7 (495)", false},
                                           {"Санкт-Петербург", "+7 (812)", false},
                                           {"Казань", "+7 (843)", false},
                                           {"Новосибирск", "+7 (383)", false},
                                           {"Екатеринбург", "+7 (343)", false},
                                           {"Нижний Новгород", "+7 (831)", false},
                                           {"Самара", "+7 (846)", false},
                                           {"Riga", "+371", true},
                                           {"Berlin", "+49 30", true},
                                           {"Praha", "+420", true},
                                           {"Helsinki", "+358 9", true},
                                           {"Tallinn", "+372", true}}};
constexpr std::array<Names, 10> kRuStreets = {"ул. Ленина",      "пр. Мира",        "ул. Садовая", "ул. Гагарина",
                                              "Невский пр.",     "ул. Пушкина",     "ул. Победы",  "наб. Реки Мойки",
                                              "Ленинградское ш.", "ул. Профсоюзная"};
constexpr std::array<Names, 8> kEnStreets = {"Brivibas iela", "Friedrichstraße", "Národní",  "Mannerheimintie",
                                             "Narva mnt",     "Unter den Linden", "Vodičkova", "Elizabetes iela"};
constexpr std::array<Names, 6> kManagers = {"Иванова А. С.", "Петров В. П.", "Сидорова Е. Н.",
                                            "John Miller",   "Anna Berg",    "Козлов И. И."};

struct ProductKind {
  Names category;
  Names unit;
  int priceLo, priceHi;
  std::array<Names, 6> names;
};
constexpr std::array<ProductKind, 6> kProducts = {{
    {"Бумага и канцелярия", "шт", 40, 900,
     {"Бумага офисная А4, 500 л.", "Ручка шариковая синяя", "Папка-регистратор 75 мм", "Блокнот А5 в клетку",
      "Степлер №24/6", "Маркеры текстовые, 4 цв."}},
    {"Оргтехника", "шт", 3500, 89000,
     {"Принтер лазерный A4", "МФУ цветное A3", "Сканер документов", "Шредер офисный", "Ламинатор A3",
      "Картридж тонерный"}},
    {"Электроника", "шт", 900, 120000,
     {"Monitor 24\" IPS", "Keyboard wireless", "Mouse optical", "Ноутбук 15,6\"", "Headset USB",
      "Docking station USB-C"}},
    {"Мебель", "шт", 4500, 65000,
     {"Кресло офисное «Эрго»", "Стол письменный 140×70", "Шкаф для документов", "Тумба мобильная",
      "Office chair Comfort", "Стеллаж металлический"}},
    {"Хозтовары", "уп", 90, 2400,
     {"Салфетки бумажные", "Средство для стёкол 0,5 л", "Мешки для мусора 120 л", "Полотенца бумажные",
      "Мыло жидкое 5 л", "Перчатки нитриловые"}},
    {"Кофе и чай", "кг", 600, 4200,
     {"Кофе в зёрнах «Арабика»", "Чай чёрный листовой", "Coffee beans Espresso", "Чай зелёный «Сенча»",
      "Сахар-рафинад", "Сливки порционные"}},
}};

constexpr std::array<Names, 5> kStatuses = {"Новый", "Оплачен", "Отгружен", "Закрыт", "Отменён"};

constexpr std::array<Names, 14> kCommentSentences = {
    "Клиент просит доставить заказ до обеда, въезд на территорию через северные ворота, пропуск заказан заранее.",
    "Согласована отсрочка платежа на 14 календарных дней по письму финансового директора.",
    "Часть позиций заменена на аналоги по согласованию с менеджером, замена отражена в спецификации.",
    "Требуется подъём на 7 этаж без лифта; грузчики предупреждены, стоимость подъёма включена в счёт.",
    "Повторная поставка после рекламации: предыдущая партия пришла с повреждённой упаковкой.",
    "The customer asked for a single consolidated invoice at the end of the month instead of one per delivery.",
    "Delivery window agreed with the warehouse manager: weekdays from 9:00 to 16:00, call one hour ahead.",
    "Оплата поступила двумя платежами, второй платёж подтверждён выпиской банка.",
    "Заказ собран частично, недостающие позиции будут отгружены отдельной машиной на следующей неделе.",
    "Клиент участвует в программе лояльности, скидка применена ко всем позициям кроме оргтехники.",
    "Please include the safety data sheets for the cleaning supplies with the shipping documents.",
    "Документы отправлены курьером, оригиналы подписанных актов ожидаются до конца квартала.",
    "Контактное лицо сменилось: все вопросы по заказу теперь решает заместитель главного бухгалтера.",
    "Upon arrival the goods must be checked against the packing list in the presence of the driver."};

// Replaces the first "%s" of the pattern with the word: "%s GmbH" and "Aurora" give "Aurora GmbH".
std::string format(Names pattern, Names word) {
  std::string out;
  const auto at = pattern.find("%s");
  out.append(pattern.substr(0, at));
  out.append(word);
  out.append(pattern.substr(at + 2));
  return out;
}

std::string digits(Random& r, int count) {
  std::string out;
  // Uses one draw per digit, each from 0 to 9, so leading zeros are kept.
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + r.below(10)));
  return out;
}

}  // namespace

long daysFromIso(int y, int m, int d) {
  // Howard Hinnant's days_from_civil.
  y -= m <= 2;
  // Negative years round down to the earlier era because C++ division truncates toward zero.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromIso, using the same March-based eras. For isoDate(0) the trace is: era 4,
// doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
std::string isoDate(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  const long y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", y, m, d);
  return buf;
}

void generateSampleData(Connection& db, const SampleSizes& sizes) {
  {
    // The statement is scoped so it is finished before the inserts begin. Any existing customer
    // stops generation, so the other tables are left as they are too.
    Statement count = db.prepare("SELECT COUNT(*) FROM customers");
    if (count.step() && count.integer(0) > 0) return;
  }
  Random r(20250101);
  // All inserts share this transaction, which is committed at the very end.
  Transaction tx(db);

  Statement customer = db.prepare(
      "INSERT INTO customers (id, name, city, address, phone, email, manager, since) "
      "VALUES (:id, :name, :city, :address, :phone, :email, :manager, :since)");
  for (int id = 1; id <= sizes.customers; ++id) {
    const City& city = r.pick(kCities);
    std::string name;
    // This is drawn for every customer, Latin cities included, so the sequence of draws does not
    // depend on the city. Two in ten customers in a non-Latin city get a surname with initials;
    // the rest get a company form around a word.
    const int kind = r.below(10);
    if (city.latin) name = format(r.pick(kEnForms), r.pick(kEnWords));
    else if (kind < 2) name = "ИП " + std::string(r.pick(kRuSurnames)) + " " + std::string(r.pick(kInitials));
    else name = format(r.pick(kRuForms), r.pick(kRuWords));
    // Names repeat by chance; the number keeps customers apart in lists and groups.
    name += " №" + std::to_string(id);
    // Latin addresses are a street and a house number from 1 to 120; the others add an office
    // number from 1 to 400.
    const std::string address = city.latin
                                    ? std::string(r.pick(kEnStreets)) + " " + std::to_string(r.between(1, 120))
                                    : std::string(r.pick(kRuStreets)) + ", д. " + std::to_string(r.between(1, 150)) +
                                          ", оф. " + std::to_string(r.between(1, 400));
    // The city code is followed by seven random digits grouped 3-2-2.
    const std::string phone = std::string(city.phoneCode) + " " + digits(r, 3) + "-" + digits(r, 2) + "-" + digits(r, 2);
    customer.bind("id", std::int64_t{id});
    customer.bind("name", name);
    customer.bind("city", city.name);
    customer.bind("address", address);
    customer.bind("phone", phone);
    customer.bind("email", "client" + std::to_string(id) + (city.latin ? "@example.com" : "@example.ru"));
    customer.bind("manager", r.pick(kManagers));
    // A day from 0 to 3499 days after 2015-01-01.
    customer.bind("since", isoDate(daysFromIso(2015, 1, 1) + r.below(3500)));
    customer.step();
    customer.reset();
  }

  Statement product = db.prepare(
      "INSERT INTO products (id, sku, name, category, unit, price) VALUES (:id, :sku, :name, :category, :unit, :price)");
  std::vector<double> prices;
  for (int id = 1; id <= sizes.products; ++id) {
    // Kinds cycle with the id, so ids 1, 7, 13 and so on share the first kind.
    const ProductKind& kind = kProducts[static_cast<std::size_t>((id - 1) % kProducts.size())];
    const Names base = kind.names[static_cast<std::size_t>(((id - 1) / kProducts.size()) % kind.names.size())];
    // Past the first round of names, variants keep the names apart.
    static constexpr std::array<Names, 4> kVariants = {"", ", эконом", ", премиум", ", набор"};
    // Each round covers 36 ids (6 kinds times 6 names). For id 40 the kind index is 39 % 6 = 3,
    // the name index is 39 / 6 % 6 = 0 and the round is 39 / 36 = 1. That gives the first name of
    // the fourth kind with the second variant suffix; with 80 products the rounds run from 0 to 2.
    const auto round = static_cast<std::size_t>(id - 1) / (kProducts.size() * kind.names.size());
    const std::string name = std::string(base) + std::string(kVariants[round % kVariants.size()]);
    // The whole part comes from the kind's range, both ends included, plus 0 to 99 hundredths.
    const double price = r.between(kind.priceLo, kind.priceHi) + r.below(100) / 100.0;
    // Stored at index id - 1, so order lines can look up the price by product id.
    prices.push_back(price);
    char sku[16];
    // Multiplying by 37 scatters the codes. Since 37 shares no factor with 100000, ids 1 to 100000
    // all get distinct codes; id 3, for example, gives SKU-00111.
    std::snprintf(sku, sizeof sku, "SKU-%05d", id * 37 % 100000);
    product.bind("id", std::int64_t{id});
    product.bind("sku", sku);
    product.bind("name", name);
    product.bind("category", kind.category);
    product.bind("unit", kind.unit);
    // Bound by position, because :price is the last of the six parameters.
    product.bind(product.parameterCount(), price);
    product.step();
    product.reset();
  }

  Statement order = db.prepare(
      "INSERT INTO orders (id, customer_id, order_date, status, comment) VALUES (:id, :customer, :date, :status, :comment)");
  Statement line = db.prepare(
      "INSERT INTO order_lines (order_id, product_id, quantity, price, discount) "
      "VALUES (:order, :product, :quantity, :price, :discount)");
  const long first = daysFromIso(2024, 1, 1), last = daysFromIso(2025, 12, 31);
  for (int id = 1; id <= sizes.orders; ++id) {
    order.bind("id", std::int64_t{id});
    // Customer ids run from 1 to sizes.customers, matching the rows inserted above. A customer may
    // get several orders or none.
    order.bind("customer", std::int64_t{r.between(1, sizes.customers)});
    // below(last - first + 1) covers every day from first to last, both ends included.
    order.bind("date", isoDate(first + r.below(static_cast<int>(last - first + 1))));
    order.bind("status", r.pick(kStatuses));
    // Four in ten orders get a comment of one to four sentences, and sentences may repeat.
    if (r.below(10) < 4) {
      std::string comment;
      const int sentences = r.between(1, 4);
      for (int s = 0; s < sentences; ++s) {
        if (s) comment += " ";
        comment += r.pick(kCommentSentences);
      }
      order.bind("comment", comment);
    }
    order.step();
    order.reset();

    // Order 1 is the invoice's default: give it a full page of lines.
    const int lines = id == 1 ? 7 : r.between(1, 6);
    for (int n = 0; n < lines; ++n) {
      // Each product is drawn independently, so one order can list the same product twice.
      const int productId = r.between(1, sizes.products);
      line.bind("order", std::int64_t{id});
      line.bind("product", std::int64_t{productId});
      // Few of the dear things, many of the cheap ones.
      const double price = prices[static_cast<std::size_t>(productId - 1)];
      // Price bands: above 10000 gives 1 to 3 units, above 1000 gives 1 to 10, and anything
      // cheaper gives 1 to 40.
      line.bind("quantity", std::int64_t{price > 10000 ? r.between(1, 3) : price > 1000 ? r.between(1, 10) : r.between(1, 40)});
      // Positions 4 and 5 are :price and :discount. The line stores the product's price as it was
      // generated.
      line.bind(4, price);
      // Two of the four entries are zero, so about half the lines have no discount and about a
      // quarter each get 0.05 and 0.1.
      static constexpr std::array<double, 4> kDiscounts = {0.0, 0.0, 0.05, 0.1};
      line.bind(5, r.pick(kDiscounts));
      line.step();
      line.reset();
    }
  }
  // This is only reached once every insert has run; an exception before it leaves the transaction
  // uncommitted.
  tx.commit();
}

}  // namespace ostrel::demo
