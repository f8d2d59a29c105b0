// The sample Pakistani restaurant menu a new restaurant can load in one step: seven sections in
// menu order, each with its dishes (price in whole rupees). It carries no emoji: a till has no
// colour emoji font, and the page spent most of the dialog's first drawing looking for one, only
// to draw empty boxes.

export interface SampleDish {
  name: string;
  price: number;
}

export interface SampleSection {
  name: string;
  dishes: readonly SampleDish[];
}

const dish = (name: string, price: number): SampleDish => ({ name, price });

export const SAMPLE_MENU: readonly SampleSection[] = [
  {
    name: 'Rice & Biryani',
    dishes: [
      dish('Chicken Biryani', 450),
      dish('Mutton Biryani', 750),
      dish('Beef Biryani', 550),
      dish('Vegetable Biryani', 350),
      dish('Chicken Pulao', 400),
    ],
  },
  {
    name: 'Main Course',
    dishes: [
      dish('Chicken Karahi', 900),
      dish('Mutton Karahi', 1200),
      dish('Beef Karahi', 1000),
      dish('Nihari', 650),
      dish('Haleem', 450),
      dish('Aloo Gosht', 550),
      dish('Dal Makhani', 350),
      dish('Palak Gosht', 600),
      dish('Dal Chawal', 300),
      dish('Mutton Korma', 950),
    ],
  },
  {
    name: 'BBQ & Grills',
    dishes: [
      dish('Chicken Tikka', 550),
      dish('Seekh Kebab', 500),
      dish('Chapli Kebab', 450),
      dish('Malai Boti', 650),
      dish('Boti Kebab', 600),
      dish('Shami Kebab', 350),
    ],
  },
  {
    name: 'Breads & Naan',
    dishes: [
      dish('Naan', 30),
      dish('Roti', 20),
      dish('Paratha', 60),
      dish('Tandoori Roti', 25),
      dish('Sheermal', 80),
    ],
  },
  {
    name: 'Starters & Snacks',
    dishes: [
      dish('Samosa', 60),
      dish('Pakora Platter', 250),
      dish('Dahi Puri', 200),
      dish('Chaat', 180),
      dish('Spring Roll', 220),
      dish('French Fries', 250),
    ],
  },
  {
    name: 'Beverages',
    dishes: [
      dish('Chai (Tea)', 80),
      dish('Doodh Patti', 100),
      dish('Green Tea', 90),
      dish('Kashmiri Chai', 150),
      dish('Americano', 350),
      dish('Cappuccino', 450),
      dish('Latte', 450),
      dish('Cold Coffee', 400),
      dish('Lassi (Sweet)', 200),
      dish('Lassi (Salted)', 200),
      dish('Mango Shake', 300),
      dish('Fresh Juice', 280),
      dish('Rooh Afza', 120),
      dish('Lemonade', 150),
      dish('Coca-Cola', 120),
      dish('Pepsi', 120),
      dish('Sprite', 120),
      dish('Fanta', 120),
      dish('Mineral Water (500ml)', 60),
      dish('Mineral Water (1.5L)', 120),
    ],
  },
  {
    name: 'Desserts',
    dishes: [
      dish('Kheer', 150),
      dish('Gulab Jamun', 180),
      dish('Halwa', 200),
      dish('Firni', 160),
      dish('Kulfi', 150),
    ],
  },
];
